/*
 * Sends one JSON command to an instance on the loopback address and decodes its one-line reply.
 * The exchange runs in a fixed order: look up the port, build the line, connect, write, read,
 * check the UTF-8, decode. The socket helpers report errno values, and requestControlReply turns
 * these into messages that name the step that failed. Each call opens its own connection, which
 * UniqueFd holds until the call returns.
 */
#include "FarsteadControlChannel.h"

#include "FarsteadJson.h"
#include "FarsteadSocket.h"
#include "unicode_text/UnicodeText.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace tessarine::farstead {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

FarsteadFailure failure(std::string message) { return {std::move(message)}; }

// Never negative, because poll takes a negative time-out as waiting without end; a deadline
// already passed gives 0, a single check without waiting.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// Waits for the events; answers 0 when ready, else the errno value (ETIMEDOUT on time-out).
int waitFor(int fd, short events, int milliseconds) {
  for (;;) {
    pollfd wait{fd, events, 0};
    const int ready = ::poll(&wait, 1, milliseconds);
    // Ready also covers an error or hang-up on the descriptor; the caller's next socket call then
    // reports the actual cause.
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// Answers 0 or the errno value of the failed connection.
int connectLoopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  // A non-blocking connect normally answers EINPROGRESS while the attempt goes on; other errors
  // are final.
  if (errno != EINPROGRESS) return errno;
  if (const int waited = waitFor(fd, POLLOUT, static_cast<int>(kControlConnectTimeout.count())); waited != 0) {
    return waited;
  }
  // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected,
  // otherwise the reason, such as ECONNREFUSED.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// One deadline is shared by all the waits, so a peer that accepts a little at a time does not get
// a fresh time-out for each part. An empty input writes nothing and succeeds.
int writeAll(int fd, std::string_view bytes) {
  const auto deadline = Clock::now() + kControlIoTimeout;
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the sent prefix is dropped and the loop goes on.
    // MSG_NOSIGNAL makes a closed connection return EPIPE instead of raising SIGPIPE, which would
    // end the process by default.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (const int waited = waitFor(fd, POLLOUT, remainingMs(deadline)); waited != 0) return waited;
  }
  return 0;
}

// A stream that ends without a line feed is no error here: line then holds what arrived, possibly
// nothing, and decodeReply decides whether it is a reply.
struct LineRead {
  std::string line;
  int error = 0;           // errno value of a failed read
  bool tooLong = false;
};

// Bytes up to and including the first line feed, or to the end of the stream.
LineRead readLine(int fd) {
  LineRead result;
  const auto deadline = Clock::now() + kControlReplyDeadline;
  char chunk[8192];
  for (;;) {
    // Two limits apply: silence between chunks and the time for the whole reply. With 2500 ms used
    // up, 2500 ms of the 5000 remain, so the wait is 2500 ms and not the 3000 ms of
    // kControlIoTimeout.
    const int wait = std::min(remainingMs(deadline), static_cast<int>(kControlIoTimeout.count()));
    if (const int waited = waitFor(fd, POLLIN, wait); waited != 0) {
      result.error = waited;
      return result;
    }
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
    if (received < 0) {
      // Readiness does not guarantee data, so these errors go back to waiting under the same
      // deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      result.error = errno;
      return result;
    }
    if (received == 0) return result;
    const std::string_view bytes(chunk, static_cast<std::size_t>(received));
    const auto feed = bytes.find('\n');
    // Whatever follows the line feed in the chunk is dropped; the connection carries only one
    // reply.
    result.line.append(bytes.substr(0, feed == std::string_view::npos ? bytes.size() : feed + 1));
    // The line feed does not count towards the limit: 1048576 bytes plus a line feed pass, while
    // 1048577 bytes without one are too long. Checking after each chunk keeps the buffer from
    // growing more than a chunk past the limit.
    if (result.line.size() > kControlReplyLimit + (feed == std::string_view::npos ? 0 : 1)) {
      result.tooLong = true;
      return result;
    }
    if (feed != std::string_view::npos) return result;
  }
}

// The reply is copied and written out recursively later, so its nesting is
// bounded while it is read; real states nest a few levels.
constexpr int kMaxReplyDepth = 64;

FarsteadOutcome<FarsteadControlReply> decodeReply(const std::string& line) {
  // Takes off the line feed, and also white space that the JSON parser would reject, such as a
  // no-break space.
  const std::string trimmed = text::trim_unicode_white_space(line);
  json value;
  bool tooDeep = false;
  try {
    value = json::parse(trimmed, [&tooDeep](int depth, json::parse_event_t event, json&) {
      if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
        // The outermost container starts at depth 0, so 64 nested levels pass and the 65th, at
        // depth 64, sets the flag.
        if (depth >= kMaxReplyDepth) tooDeep = true;
      }
      // Returning false discards the value but does not stop the parser, so a syntax error further
      // on is still reported as such.
      return !tooDeep;
    });
  } catch (const json::exception& error) {
    return failure("Invalid FARSTEAD reply: " + jsonErrorText(error));
  }
  // Must come before the object test: a discarded document comes back as null and would be
  // reported as not being an object.
  if (tooDeep) {
    return failure("Invalid FARSTEAD reply: the reply nests deeper than " + std::to_string(kMaxReplyDepth) + " levels");
  }
  if (!value.is_object()) return failure("Invalid FARSTEAD reply: the reply is not a JSON object");
  FarsteadControlReply reply;
  const auto ok = value.find("ok");
  if (ok == value.end()) return failure("Invalid FARSTEAD reply: missing member \"ok\"");
  if (!ok->is_boolean()) return failure("Invalid FARSTEAD reply: member \"ok\" is not a boolean");
  reply.ok = ok->get<bool>();
  if (const auto error = value.find("error"); error != value.end() && !error->is_null()) {
    if (!error->is_string()) return failure("Invalid FARSTEAD reply: member \"error\" is not a string");
    reply.error = error->get<std::string>();
  }
  if (const auto state = value.find("state"); state != value.end() && !state->is_null()) reply.state = *state;
  return reply;
}

}  // namespace

std::string controlCommandLine(const json& command) { return writeWireJson(command) + '\n'; }

FarsteadOutcome<FarsteadControlReply> requestControlReply(FarsteadRegistry& registry, const std::string& farsteadId,
                                                          const json& command) {
  const std::optional<std::uint16_t> port = registry.liveControlPort(farsteadId);
  if (!port) return failure("FARSTEAD is no longer online");

  std::string line;
  try {
    // Serialised before the socket is opened, so a command that cannot be written never reaches
    // the instance.
    line = controlCommandLine(command);
  } catch (const json::exception&) {
    // Only text that is not UTF-8 fails here; nothing has been sent.
    return failure("Could not send FARSTEAD command: the command holds text that is not valid UTF-8");
  }

  // Non-blocking throughout, so that every wait below has its own limit.
  UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection.valid()) return failure("Could not connect to FARSTEAD: " + systemErrorText(errno));
  if (const int error = connectLoopback(connection.get(), *port); error != 0) {
    return failure("Could not connect to FARSTEAD: " + systemErrorText(error));
  }
  if (const int error = writeAll(connection.get(), line); error != 0) {
    return failure("Could not send FARSTEAD command: " + systemErrorText(error));
  }
  const LineRead read = readLine(connection.get());
  if (read.error != 0) return failure("FARSTEAD did not reply: " + systemErrorText(read.error));
  if (read.tooLong) return failure("Invalid FARSTEAD reply: the reply is longer than 1 MiB");
  // Checked ahead of the parser, so that bad encoding gets its own message and not a JSON syntax
  // error.
  if (!text::is_valid_utf8(read.line)) return failure("FARSTEAD did not reply: stream did not contain valid UTF-8");

  FarsteadOutcome<FarsteadControlReply> outcome = decodeReply(read.line);
  // A well-formed reply that says ok is false becomes a failure as well, so a FarsteadControlReply
  // handed to the caller always has ok set to true.
  if (auto* reply = std::get_if<FarsteadControlReply>(&outcome); reply != nullptr && !reply->ok) {
    return failure(reply->error.value_or("FARSTEAD command failed"));
  }
  return outcome;
}

std::optional<std::string> sendControlCommand(FarsteadRegistry& registry, const std::string& farsteadId,
                                              const json& command) {
  auto outcome = requestControlReply(registry, farsteadId, command);
  if (auto* failed = std::get_if<FarsteadFailure>(&outcome)) return std::move(failed->message);
  return std::nullopt;
}

}  // namespace tessarine::farstead
