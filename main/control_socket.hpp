#pragma once
// The control socket: a UNIX stream socket on which vesparo-ctl (or any program that
// speaks its protocol) asks the running server for its status, its folder's images,
// and switches. One request a connection: a line of JSON ({"command": "mount",
// "argument": "GAMES.D64"}), answered with a line of JSON that always holds "ok" and,
// when it is false, "error". The socket is made 0660; a peer is served only when its
// user, as the kernel reports it, is the server's, root, or in the socket's group. The
// socket runs on a thread of its own that only posts requests to the job loop and
// reads its snapshot (control.hpp). Errors: start() throws nothing; it returns false
// with the cause in `why`.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vesparo {

// The socket's path when none is given: $XDG_RUNTIME_DIR/vesparo.sock, else
// /run/vesparo/vesparo.sock when systemd runs the server; empty when neither.
std::string defaultControlPath();

// A peer's credentials: its user, its group and its supplementary groups.
struct PeerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
// Whether the peer may control a server of user `serverUid` whose socket belongs to
// group `socketGroup`.
bool peerAllowed(const PeerIdentity& peer, uid_t serverUid, gid_t socketGroup);

// The answer to one request line, read from the snapshot and, for what changes
// something, asked of the job loop.
std::string answerRequest(const std::string& line);

// Makes the socket at `path` and starts its thread. A stale socket file (nobody
// listens on it) is replaced; a live one, or anything that is no socket, is refused.
bool startControlSocket(const std::string& path, std::string& why);
// Stops the thread and removes the socket file (when it is still ours).
void stopControlSocket();

}  // namespace vesparo
