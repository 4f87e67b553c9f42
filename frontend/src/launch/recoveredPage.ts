// The desktop loads the page with this fragment after its web process ended
// under the old one. Read once as the page's script starts, before the page
// drops the fragment from its address.
export const RECOVERED_FRAGMENT = '#recovered';

export const pageWasRecovered = typeof window !== 'undefined' && window.location.hash === RECOVERED_FRAGMENT;
