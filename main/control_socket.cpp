#include "main/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "main/control.hpp"

namespace vesparo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t requestLimit = 4096;   // a request line longer than this is refused
constexpr auto peerTimeout = 2s;             // a peer that stalls loses its connection
constexpr auto jobLoopTimeout = 10s;         // how long a request waits for the job loop

struct Listener {
    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::string path;
    dev_t device = 0;  // the socket file made, to remove only that one
    ino_t inode = 0;
    std::thread thread;
};

Listener listener;

std::string errnoText() { return std::strerror(errno); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Nobody accepts connections at the path any more: only a refused connection says so
// (a live server whose backlog is full, or one this user may not reach, is no leftover).
bool leftOver(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                         errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

PeerIdentity peerOf(int connection, bool& known) {
    PeerIdentity peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    known = ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    if (!known) return peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE || groups.size() >= 65536) break;  // only the primary group is known then
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
    return peer;
}

json imageJson(const control::ServedDisk& disk) {
    return {{"path", disk.path},        {"label", disk.label},     {"id", disk.diskId},
            {"kind", disk.kind},        {"variant", disk.variant}, {"blocks_free", disk.blocksFree}};
}

std::string folderText(const std::string& folder) { return "/" + folder; }

json statusJson(const control::Snapshot& snapshot) {
    json answer = {{"ok", true}, {"connected", snapshot.connected}};
    answer["image"] = snapshot.disk ? imageJson(*snapshot.disk) : json(nullptr);
    if (snapshot.folder) {
        answer["folder"] = folderText(snapshot.folder->folder);
        answer["page"] = snapshot.folder->page + 1;
        answer["pages"] = snapshot.folder->pages;
    }
    if (snapshot.swap && !snapshot.swap->list.empty())
        answer["swap"] = {{"list", snapshot.swap->list},
                          {"position", snapshot.swap->position + 1},
                          {"count", snapshot.swap->entries.size()},
                          {"entries", snapshot.swap->entries}};
    else
        answer["swap"] = nullptr;
    if (snapshot.lastJob >= 0)
        answer["last_job"] = {{"code", snapshot.lastJob}, {"time", snapshot.lastJobTime}};
    else
        answer["last_job"] = nullptr;
    answer["counters"] = {{"jobs", snapshot.counters.jobs},
                          {"sectors_read", snapshot.counters.sectorsRead},
                          {"sectors_written", snapshot.counters.sectorsWritten},
                          {"failed_writes", snapshot.counters.failedWrites}};
    answer["writes_refused"] = snapshot.writesRefused;
    return answer;
}

json imagesJson(const control::Snapshot& snapshot) {
    json answer = {{"ok", true}};
    json entries = json::array();
    if (snapshot.folder) {
        answer["folder"] = folderText(snapshot.folder->folder);
        answer["page"] = snapshot.folder->page + 1;
        answer["pages"] = snapshot.folder->pages;
        for (const control::FolderItem& item : snapshot.folder->pageItems)
            entries.push_back({{"type", control::itemTypeName(item.kind)}, {"name", item.listed}, {"file", item.fileName}});
    }
    answer["entries"] = std::move(entries);
    return answer;
}

json failure(const std::string& why) { return {{"ok", false}, {"error", why}}; }

struct CommandRule {
    const char* name;
    bool takesArgument;
    control::Action action;
};

// The commands that change something: each goes to the job loop.
constexpr CommandRule changingCommands[] = {
    {"mount", true, control::Action::mount}, {"next", false, control::Action::next},
    {"prev", false, control::Action::prev},  {"cd", true, control::Action::cd},
    {"quit", false, control::Action::quit},
};

json answerJson(const std::string& line) {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
        return failure("a request is a JSON object with a \"command\"");
    const std::string command = request["command"].get<std::string>();
    std::string argument;
    if (request.contains("argument")) {
        if (!request["argument"].is_string()) return failure("the argument is a string");
        argument = request["argument"].get<std::string>();
    }
    if (command == "status") return statusJson(*control::hub.snapshot());
    if (command == "images") {
        const control::Answer listed =
            control::hub.requests.ask({control::Action::list, {}, "the control socket"}, jobLoopTimeout);
        if (!listed.done) return failure(listed.text);
        return imagesJson(*control::hub.snapshot());
    }
    const auto rule = std::find_if(std::begin(changingCommands), std::end(changingCommands),
                                   [&](const CommandRule& r) { return command == r.name; });
    if (rule == std::end(changingCommands)) return failure("unknown command " + command);
    if (rule->takesArgument && argument.empty()) return failure(command + " needs a name");
    if (!rule->takesArgument && !argument.empty()) return failure(command + " takes no name");
    if (argument.find('\0') != std::string::npos) return failure("a name holds no NUL");
    const control::Answer answer =
        control::hub.requests.ask({rule->action, argument, "the control socket"}, jobLoopTimeout);
    if (!answer.done) return failure(answer.text);
    json done = {{"ok", true}, {"done", answer.text}};
    if (const auto snapshot = control::hub.snapshot(); snapshot->disk) done["image"] = imageJson(*snapshot->disk);
    return done;
}

// Reads the request line; false when the peer sent none in time or too much.
// The request line within the peer's time as a whole: a peer that sends a byte now
// and then holds the socket no longer than one that sends nothing.
bool readRequest(int connection, std::string& line) {
    char buffer[512];
    const auto deadline = std::chrono::steady_clock::now() + peerTimeout;
    while (line.size() <= requestLimit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{connection, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return !line.empty() && n == 0;
        line.append(buffer, static_cast<std::size_t>(n));
        if (const std::size_t end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return true;
        }
    }
    return false;
}

void sendAll(int connection, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void serveConnection(int connection) {
    const timeval timeout{std::chrono::duration_cast<std::chrono::seconds>(peerTimeout).count(), 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool known = false;
    const PeerIdentity peer = peerOf(connection, known);
    // The group of the socket file this server made (an operator may change it while
    // the server runs); a file put in its place since names no group.
    struct stat socketFile {};
    const bool statted = ::lstat(listener.path.c_str(), &socketFile) == 0 && socketFile.st_dev == listener.device &&
                         socketFile.st_ino == listener.inode;
    // Read before anything is answered: a request left unread would make the close
    // reset the connection, and the peer would never see why it was refused.
    std::string line;
    const bool read = readRequest(connection, line);
    json answer;
    if (!known || !statted || !peerAllowed(peer, ::geteuid(), socketFile.st_gid))
        answer = failure(known ? "refused: user " + std::to_string(peer.uid) +
                                     " is neither the server's user nor root nor in the socket's group"
                               : "refused: the peer's user cannot be told");
    else
        answer = read ? answerJson(line) : failure("no request line in time");
    sendAll(connection, answer.dump() + "\n");
}

void acceptLoop() {
    for (;;) {
        pollfd waits[2] = {{listener.fd, POLLIN, 0}, {listener.stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if ((waits[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        serveConnection(connection);
        ::close(connection);
    }
}

void closeListener() {
    if (listener.fd >= 0) ::close(listener.fd);
    for (int& end : listener.stopPipe)
        if (end >= 0) ::close(end);
    listener = Listener{};
}

}  // namespace

std::string defaultControlPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        return std::string(runtime) + "/vesparo.sock";
    if (const char* invocation = std::getenv("INVOCATION_ID"); invocation != nullptr && *invocation != '\0')
        return "/run/vesparo/vesparo.sock";
    return {};
}

bool peerAllowed(const PeerIdentity& peer, uid_t serverUid, gid_t socketGroup) {
    return peer.uid == serverUid || peer.uid == 0 || peer.gid == socketGroup ||
           std::find(peer.groups.begin(), peer.groups.end(), socketGroup) != peer.groups.end();
}

std::string answerRequest(const std::string& line) { return answerJson(line).dump(); }

bool startControlSocket(const std::string& path, std::string& why) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        why = "the control socket's path " + path + " is longer than a socket address holds (" +
              std::to_string(sizeof address.sun_path - 1) + " characters)";
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            why = path + " is there and is no socket: it is left alone; give another path with --control";
            return false;
        }
        if (!leftOver(address)) {
            why = "another server listens on " + path + "; give another path with --control, or --control=off";
            return false;
        }
        ::unlink(path.c_str());  // a server that is gone left it
    }
    listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0) {
        why = "no control socket: " + errnoText();
        closeListener();
        return false;
    }
    // Made 0660 from the start: no moment in which others may connect.
    const mode_t mask = ::umask(0117);
    const int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(mask);
    if (bound != 0) {
        why = "the control socket " + path + " cannot be made: " + std::strerror(bindError);
        closeListener();
        return false;
    }
    struct stat made {};
    if (::chmod(path.c_str(), 0660) != 0 || ::lstat(path.c_str(), &made) != 0 || ::listen(listener.fd, 8) != 0 ||
        ::pipe2(listener.stopPipe, O_CLOEXEC) != 0) {
        why = "the control socket " + path + " cannot be made: " + errnoText();
        ::unlink(path.c_str());
        closeListener();
        return false;
    }
    listener.path = path;
    listener.device = made.st_dev;
    listener.inode = made.st_ino;
    listener.thread = std::thread(acceptLoop);
    return true;
}

void stopControlSocket() {
    if (listener.fd < 0) return;
    const char stop = 1;
    if (::write(listener.stopPipe[1], &stop, 1) != 1) return;
    if (listener.thread.joinable()) listener.thread.join();
    struct stat now {};
    if (::lstat(listener.path.c_str(), &now) == 0 && now.st_dev == listener.device && now.st_ino == listener.inode)
        ::unlink(listener.path.c_str());
    closeListener();
}

}  // namespace vesparo
