// The maker's API and web hosts as loopback fakes (maker_api_fake, started by
// run-e2e.sh): script replies, read the request record, release stalls.
//   await maker.script('web', { route: 'GET /wp-json/...', status: 200, body: '{...}' });
//   const [request] = await maker.requests('web');
const hello = () => JSON.parse(process.env.TESSARINE_MAKER_FAKE ?? 'null');

export const makerFakeRunning = () => hello() !== null;

async function control(method, path, body) {
  const response = await fetch(hello().control + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`maker fake ${path}: ${answer.error}`);
  return answer;
}

export const maker = {
  // "http://127.0.0.1:<port>" of an instance ("api" or "web").
  address: (instance) => hello().instances[instance],
  // One reply or a list; a reply with "route" goes to that route's queue.
  script: (instance, reply) => control('POST', `/instances/${instance}/replies`, reply),
  expectToken: (instance, token) => control('POST', `/instances/${instance}/token`, { token }),
  release: (instance) => control('POST', `/instances/${instance}/release`, {}),
  reset: (instance) => control('POST', `/instances/${instance}/reset`, {}),
  requests: (instance) => control('GET', `/instances/${instance}/requests`),
  streamed: async (instance) => (await control('GET', `/instances/${instance}/streamed`)).bytes,
  // The token run-e2e.sh gives the application.
  token: () => process.env.TESSARINE_ACCESS_TOKEN,
};
