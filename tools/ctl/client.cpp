#include "tools/ctl/client.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesparo::ctl {
namespace {

// Longer than the server waits for its job loop, so that its answer always comes first.
constexpr int answerTimeoutSeconds = 15;

class Connection {
public:
    Connection() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string connectFailure(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
        case ECONNREFUSED:
            return "no server listens on " + path + " (is vesparo running, with its control socket there?)";
        case EACCES:
        case EPERM:
            return path + ": permission denied (the socket is for the server's user, root and the socket's group)";
        default: return path + ": " + std::strerror(error);
    }
}

}  // namespace

std::string defaultSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        const std::string path = std::string(runtime) + "/vesparo.sock";
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) return path;
    }
    return "/run/vesparo/vesparo.sock";
}

bool exchange(const std::string& path, const nlohmann::json& request, nlohmann::json& answer, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        why = "the socket path " + path + " is too long for a socket address";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Connection connection;
    if (connection.fd() < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    const timeval timeout{answerTimeoutSeconds, 0};
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = connectFailure(path, errno);
        return false;
    }
    const std::string line = request.dump() + "\n";
    if (::send(connection.fd(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        why = path + ": the request could not be sent: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            why = path + ": no answer from the server: " + std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    answer = nlohmann::json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok")) {
        why = path + ": the server's answer cannot be read";
        return false;
    }
    return true;
}

}  // namespace vesparo::ctl
