#include "main/web.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "common/console.hpp"
#include "diskimage/kinds.hpp"
#include "host/files.hpp"
#include "main/browse.hpp"
#include "main/control.hpp"
#include "main/intake.hpp"
#include "main/state.hpp"
#include "main/swap.hpp"
#include "main/web_assets.hpp"

namespace vesparo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t connectionLimit = 6;     // connections served at once; more wait to be accepted
constexpr int eventStreamLimit = 2;            // of them following the trace
constexpr auto eventStreamLife = 30s;          // a stream then ends; the browser comes back at once
constexpr auto eventWait = 250ms;              // how often a stream looks for a new snapshot
constexpr auto eventGathering = 100ms;         // new lines are sent together, at most ten times a second
constexpr int webNiceness = 10;                // the page's threads give way to the job loop on a busy core
constexpr auto jobLoopTimeout = 10s;           // how long a request waits for the job loop
constexpr std::string_view pageTokenHeader = "X-Vesparo-Token";
constexpr std::string_view sessionCookie = "vesparo_session";
constexpr std::string_view pageTokenMark = "@PAGE_TOKEN@";
constexpr std::string_view asker = "the web page";

// The calling thread runs at a lower priority than the job loop (Linux: the niceness
// of a thread id is the thread's own).
void giveWayToTheJobLoop() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), webNiceness); }

// At most `limit` connections are served at once: the accepting thread waits for a
// free worker, and the connections beyond wait in the kernel's queue. A stalled client
// holds its own worker until the read or write times out, nothing else.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(std::size_t limit) {
        for (std::size_t i = 0; i < limit; ++i)
            workers_.emplace_back([this] {
                giveWayToTheJobLoop();
                work();
            });
    }
    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return busy_ + tasks_.size() < workers_.size(); });
        tasks_.push_back(std::move(task));
        arrived_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        arrived_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                arrived_.wait(lock, [&] { return ending_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                ++busy_;
            }
            task();
            {
                std::lock_guard lock(mutex_);
                --busy_;
            }
            freed_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_, freed_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t busy_ = 0;
    bool ending_ = false;
};

struct Page {
    httplib::Server http;
    std::thread listener;
    std::atomic<bool> listenerEnded{false};
    std::atomic<bool> ending{false};
    std::atomic<int> eventStreams{0};
    int port = 0;
    std::string address;              // the address the page listens on
    std::mutex namesMutex;            // the names are read again from any HTTP thread
    std::set<std::string> hostNames;  // what Host may name, without the port
    std::chrono::steady_clock::time_point namesRead;
    std::string pageToken;            // of this start, given with the page
    std::string secret;               // from --web-token; empty: none asked
    std::string session;              // the cookie of a browser that gave the secret
    std::string page;                 // the page with its token
    std::string loginPage;
    std::string root;  // the real path of the root, as the job loop found it at the start
    std::uint64_t uploadLimit = 0;
    bool sync = true;
};

std::unique_ptr<Page> web;

std::string randomToken() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

// The cookie a browser keeps once it gave the key: an HMAC of the key, so the key
// itself is never stored in the browser, and the same after a restart of the server.
std::string sessionOf(const std::string& secret) {
    static constexpr std::string_view purpose = "vesparo web session";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Compares without telling by its time how much of a secret matched.
bool sameSecret(std::string_view given, std::string_view secret) {
    if (secret.empty()) return false;
    unsigned char differ = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ secret[i % std::max<std::size_t>(secret.size(), 1)]);
    return differ == 0;
}

std::string bracketed(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::set<std::string> namesOfThisMachine(const std::string& address) {
    std::set<std::string> names = {bracketed(address)};
    if (isLoopback(address)) {
        names.insert("localhost");
        return names;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        names.insert(host);
        names.insert(std::string(host) + ".local");
    }
    if (address == "0.0.0.0" || address == "::") {
        names.insert("localhost");
        ifaddrs* interfaces = nullptr;
        if (::getifaddrs(&interfaces) == 0) {
            for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr == nullptr) continue;
                char text[INET6_ADDRSTRLEN] = {};
                if (i->ifa_addr->sa_family == AF_INET)
                    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
                else if (i->ifa_addr->sa_family == AF_INET6)
                    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
                if (text[0] != '\0') names.insert(bracketed(text));
            }
            ::freeifaddrs(interfaces);
        }
    }
    return names;
}

// "name:port" (or the name alone for port 80) names this server.
bool isOwnHost(std::string_view hostAndPort) {
    std::size_t colon = hostAndPort.rfind(':');
    if (colon != std::string_view::npos && hostAndPort.find(']', colon) != std::string_view::npos)
        colon = std::string_view::npos;  // the colons of an IPv6 address in brackets
    int port = 80;
    if (colon != std::string_view::npos) {
        const std::string_view portText = hostAndPort.substr(colon + 1);
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || end != portText.data() + portText.size()) return false;
    }
    if (port != web->port) return false;
    std::string name(hostAndPort.substr(0, colon));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::lock_guard<std::mutex> lock(web->namesMutex);
    if (web->hostNames.count(name) > 0) return true;
    // On every address the machine's addresses may change while it runs (a network
    // that comes up after the start, a new lease): a name not known sends for them
    // again, at most once a second.
    const auto now = std::chrono::steady_clock::now();
    if ((web->address != "0.0.0.0" && web->address != "::") || now - web->namesRead < 1s) return false;
    web->namesRead = now;
    web->hostNames = namesOfThisMachine(web->address);
    return web->hostNames.count(name) > 0;
}

std::string cookieValue(const httplib::Request& request, std::string_view name) {
    const std::string cookies = request.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        std::string_view pair = std::string_view(cookies).substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

void answerJson(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& why) {
    answerJson(response, status, {{"ok", false}, {"error", why}});
}

bool givenSecret(const httplib::Request& request) {
    return web->secret.empty() || sameSecret(cookieValue(request, sessionCookie), web->session);
}

// Before any route: the Host and Origin, the secret, and the page's token on a POST.
httplib::Server::HandlerResponse checkRequest(const httplib::Request& request, httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    if (!isOwnHost(request.get_header_value("Host"))) {
        refuse(response, 403, "the Host names no address of this server");
        return Handled::Handled;
    }
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        if (origin.rfind("http://", 0) != 0 || !isOwnHost(std::string_view(origin).substr(7))) {
            refuse(response, 403, "a page of another site may not use this one");
            return Handled::Handled;
        }
    }
    const bool open = request.path == "/" || request.path == "/login" || request.path == "/style.css";
    if (!open && !givenSecret(request)) {
        refuse(response, 403, "the key of this server is needed (open the page and give it)");
        return Handled::Handled;
    }
    if (request.method == "POST" && request.path != "/login" &&
        !sameSecret(request.get_header_value(std::string(pageTokenHeader)), web->pageToken)) {
        refuse(response, 403, "a change is made from the page only (its token is missing or of another start)");
        return Handled::Handled;
    }
    return Handled::Unhandled;
}

// A path from the root, without "..", that leads to a place inside it (links
// followed): its real path, or empty.
std::string insideRoot(const std::string& path) {
    if (path.find('\0') != std::string::npos || (!path.empty() && path.front() == '/')) return {};
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return {};
        start = end + 1;
    }
    const std::string real = host::realPath(path.empty() ? std::string(".") : path);
    return host::liesUnder(real, web->root) ? real : std::string();
}

const char* blockLetter(control::BlockUse use) {
    switch (use) {
        case control::BlockUse::free: return "f";
        case control::BlockUse::system: return "s";
        default: return "u";
    }
}

json stateJson(const control::Snapshot& snapshot) {
    json state = {{"sequence", snapshot.sequence},
                  {"connected", snapshot.connected},
                  {"writes_refused", snapshot.writesRefused},
                  {"counters",
                   {{"jobs", snapshot.counters.jobs},
                    {"sectors_read", snapshot.counters.sectorsRead},
                    {"sectors_written", snapshot.counters.sectorsWritten},
                    {"failed_writes", snapshot.counters.failedWrites}}}};
    state["last_job"] = snapshot.lastJob >= 0 ? json{{"code", snapshot.lastJob}, {"time", snapshot.lastJobTime}} : json();
    if (const auto& disk = snapshot.disk) {
        json map = json::array();
        for (const auto& track : disk->blockMap) {
            std::string row;
            for (control::BlockUse use : track) row += blockLetter(use);
            map.push_back(std::move(row));
        }
        state["disk"] = {{"path", disk->path},   {"label", disk->label},         {"id", disk->diskId},
                         {"kind", disk->kind},   {"variant", disk->variant},     {"blocks_free", disk->blocksFree},
                         {"listing", disk->listing}, {"map", std::move(map)}};
    }
    if (const auto& folder = snapshot.folder) {
        json items = json::array();
        for (const control::FolderItem& item : folder->items)
            items.push_back({{"type", control::itemTypeName(item.kind)}, {"name", item.listed}, {"file", item.fileName}});
        state["folder"] = {{"path", folder->folder}, {"page", folder->page + 1}, {"pages", folder->pages},
                           {"items", std::move(items)}};
    }
    if (const auto& swap = snapshot.swap; swap && !swap->list.empty())
        state["swap"] = {{"list", swap->list}, {"position", swap->position + 1}, {"entries", swap->entries}};
    return state;
}

void answerChange(httplib::Response& response, const control::Answer& answer) {
    if (answer.done)
        answerJson(response, 200, {{"ok", true}, {"done", answer.text}});
    else
        refuse(response, 409, answer.text);
}

json bodyJson(const httplib::Request& request) { return json::parse(request.body, nullptr, false); }

std::string textField(const json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                             : std::string();
}

void command(const httplib::Request& request, httplib::Response& response) {
    static const std::pair<const char*, control::Action> commands[] = {
        {"mount", control::Action::mount}, {"next", control::Action::next},
        {"prev", control::Action::prev},   {"cd", control::Action::cd},
    };
    const json body = bodyJson(request);
    const std::string name = textField(body, "command");
    const auto found = std::find_if(std::begin(commands), std::end(commands),
                                    [&](const auto& c) { return name == c.first; });
    if (found == std::end(commands)) return refuse(response, 400, "unknown command " + name);
    control::Request asked{found->second, textField(body, "argument"), std::string(asker)};
    answerChange(response, control::hub.requests.ask(std::move(asked), jobLoopTimeout));
}

// A folder (from the root) the page names: "" for the root; false when it lies outside.
bool folderInsideRoot(const std::string& folder) { return !insideRoot(folder).empty(); }

// A folder as a client names it, without the slashes it may end in ("GAMES/" is GAMES).
std::string folderNamed(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

void create(const httplib::Request& request, httplib::Response& response) {
    const json body = bodyJson(request);
    const std::string folder = folderNamed(textField(body, "folder"));
    const std::string name = textField(body, "name");
    std::string why;
    if (!acceptableFileName(name, why)) return refuse(response, 400, why);
    if (!folderInsideRoot(folder)) return refuse(response, 404, "no such folder under the root");
    control::Request asked{control::Action::create, host::joinPath(folder, name), std::string(asker)};
    asked.label = textField(body, "label");
    asked.diskId = textField(body, "id");
    asked.overwrite = body.is_object() && body.contains("overwrite") && body["overwrite"].is_boolean() &&
                      body["overwrite"].get<bool>();
    answerChange(response, control::hub.requests.ask(std::move(asked), jobLoopTimeout));
}

// The body goes to a new file in its target's folder as it comes: an upload holds a buffer's
// worth of memory, not the image.
void upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& body) {
    const std::string folder = folderNamed(request.get_param_value("folder"));
    const std::string name = request.get_param_value("name");
    std::string why;
    if (!acceptableFileName(name, why)) return refuse(response, 400, why);
    if (!folderInsideRoot(folder)) return refuse(response, 404, "no such folder under the root");
    const auto incoming = std::make_shared<IncomingFile>(web->root, folder);
    // No file could be made there (no longer a folder under the root, no permission, a
    // read-only file system): refused before the body is read.
    if (!incoming->ok()) return refuse(response, 403, incoming->why());
    std::uint64_t received = 0;
    const bool whole = body([&](const char* data, std::size_t length) {
        received += length;
        return received <= web->uploadLimit && incoming->write({data, length});
    });
    // Longer than its limit by its length, the body is passed over unread (413).
    if (received > web->uploadLimit || response.status == 413) return refuse(response, 413, "larger than any image");
    if (whole && web->sync) incoming->sync();
    if (!whole || !incoming->ok())
        return refuse(response, incoming->ok() ? 400 : 507, incoming->ok() ? "the upload broke off" : incoming->why());
    control::Request asked{control::Action::place, host::joinPath(folder, name), std::string(asker)};
    asked.incoming = incoming;
    asked.overwrite = request.get_param_value("overwrite") == "1";
    const control::Answer answer = control::hub.requests.ask(std::move(asked), jobLoopTimeout);
    answerChange(response, answer);
}

void download(const httplib::Request& request, httplib::Response& response) {
    // One range at most: many ranges of one image would send it many times over.
    if (request.ranges.size() > 1) return refuse(response, 416, "one range at most");
    const std::string path = request.get_param_value("path");
    const std::string real = insideRoot(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    // Images and swap lists only.
    if (real.empty() || (kindByExtension(name) == nullptr && !isSwapListName(name)))
        return refuse(response, 404, "no image of that name under the root");
    // Opened beneath the root, whatever the name's folders have become since the check.
    auto file = std::make_shared<host::File>(host::File::openBeneath(web->root, path, host::Access::Read));
    if (!file->isOpen() && file->found() == host::EntryType::file) return refuse(response, 404, "the image cannot be read");
    if (!file->isOpen() || file->size() > web->uploadLimit) return refuse(response, 404, "no image of that name under the root");
    // The served image is read by the job loop between two jobs, so that it comes as it
    // stood between two of the drive's writes; any other file is read here as it is sent.
    control::Request asked{control::Action::readServed, path, std::string(asker)};
    asked.file = file;
    asked.copy = std::make_shared<control::ServedCopy>();
    const std::shared_ptr<const control::ServedCopy> copy = asked.copy;
    const control::Answer answer = control::hub.requests.ask(std::move(asked), jobLoopTimeout);
    // Not done: a read that failed (500), or the job loop never came to it (503).
    if (!answer.done) return refuse(response, copy->served ? 500 : 503, answer.text);
    std::string quoted;
    for (char c : name) {
        const auto code = static_cast<unsigned char>(c);
        quoted += (c == '"' || c == '\\' || code < 0x20 || code >= 0x7F) ? '_' : c;
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
    response.set_header("Cache-Control", "no-store");
    // Sent a piece at a time as the connection takes it (a range too), never copied whole.
    const std::size_t size = copy->served ? copy->bytes.size() : static_cast<std::size_t>(file->size());
    response.set_content_provider(size, "application/octet-stream",
                                  [file, copy](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      const std::size_t count = std::min<std::size_t>(length, 64 * 1024);
                                      if (copy->served) return sink.write(copy->bytes.data() + offset, count);
                                      std::vector<char> piece(count);
                                      const std::size_t got = file->readAt(offset, piece.data(), piece.size());
                                      return got > 0 && sink.write(piece.data(), got);
                                  });
}

// The trace as server-sent events: the kept lines after the one the browser saw last,
// then each new one, and an event "state" whenever a new snapshot is published.
void events(const httplib::Request& request, httplib::Response& response) {
    if (web->eventStreams.fetch_add(1) >= eventStreamLimit) {
        --web->eventStreams;
        return refuse(response, 503, "enough pages follow the trace");
    }
    struct Stream {
        std::uint64_t lastLine = 0;
        std::uint64_t sequence = 0;
        std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + eventStreamLife;
        bool started = false;
    };
    auto stream = std::make_shared<Stream>();
    const std::string seen = request.get_header_value("Last-Event-ID");
    if (std::from_chars(seen.data(), seen.data() + seen.size(), stream->lastLine).ec != std::errc()) stream->lastLine = 0;
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
            if (web->ending || std::chrono::steady_clock::now() > stream->end) {
                sink.done();
                return true;
            }
            std::string text;
            if (!stream->started) {
                text = "retry: 500\n\n";
                stream->started = true;
            }
            // One wake-up and one write for the lines of a while, not one for each.
            if (control::hub.trace.waitForLineAfter(stream->lastLine, eventWait)) std::this_thread::sleep_for(eventGathering);
            std::uint64_t last = 0;
            std::vector<std::string> lines = control::hub.trace.since(stream->lastLine, last);
            std::uint64_t number = last - lines.size();
            // In a burst faster than a real drive's, more lines pass than are kept.
            if (stream->lastLine != 0 && number > stream->lastLine)
                text += "data: ... " + std::to_string(number - stream->lastLine) + " lines passed\n\n";
            for (const std::string& line : lines) {
                text += "id: " + std::to_string(++number) + "\n";
                // A line end in a trace line would end the event.
                std::string_view rest = line;
                do {
                    const std::size_t end = rest.find_first_of("\r\n");
                    text += "data: " + std::string(rest.substr(0, end)) + "\n";
                    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                } while (!rest.empty());
                text += "\n";
            }
            stream->lastLine = last;
            const std::uint64_t sequence = control::hub.snapshot()->sequence;
            if (sequence != stream->sequence) {
                stream->sequence = sequence;
                text += "event: state\ndata: " + std::to_string(sequence) + "\n\n";
            }
            return text.empty() || sink.write(text.data(), text.size());
        },
        [](bool) { --web->eventStreams; });
}

void login(const httplib::Request& request, httplib::Response& response) {
    // One try at a time, and a wrong key costs a second: guessing a key over the
    // network takes years, not hours.
    static std::mutex oneTryAtATime;
    const std::lock_guard<std::mutex> turn(oneTryAtATime);
    if (web->secret.empty() || !sameSecret(request.get_param_value("key"), web->secret)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        response.status = 403;
        response.set_content(web->loginPage, "text/html; charset=utf-8");
        return;
    }
    response.set_header("Set-Cookie", std::string(sessionCookie) + "=" + web->session +
                                          "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
    response.set_redirect("/", 303);
}

const WebAsset* assetNamed(std::string_view name) {
    for (const WebAsset& asset : webAssets())
        if (asset.name == name) return &asset;
    return nullptr;
}

bool readSecret(const std::string& tokenFile, std::string& secret, std::string& why) {
    std::ifstream file(tokenFile);
    if (!file) {
        why = "--web-token: " + tokenFile + " cannot be read";
        return false;
    }
    std::getline(file, secret);
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ' || secret.back() == '\t')) secret.pop_back();
    // It travels in a cookie: the characters a cookie's value may hold.
    const bool plain = std::all_of(secret.begin(), secret.end(), [](char c) {
        return c > 0x20 && c < 0x7F && std::string_view("\";,\\").find(c) == std::string_view::npos;
    });
    if (secret.size() < 8 || !plain) {
        why = "--web-token: the first line of " + tokenFile +
              " is the key: at least 8 characters of ASCII, no spaces, quotes, commas, semicolons or backslashes";
        return false;
    }
    return true;
}

void setRoutes(httplib::Server& http) {
    http.set_pre_routing_handler(checkRequest);
    http.Get("/", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        if (!givenSecret(request))
            response.set_content(web->loginPage, "text/html; charset=utf-8");
        else
            response.set_content(web->page, "text/html; charset=utf-8");
    });
    for (const WebAsset& asset : webAssets()) {
        if (asset.name == "index.html" || asset.name == "login.html") continue;
        http.Get("/" + std::string(asset.name), [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_content(asset.body.data(), asset.body.size(), std::string(asset.type));
        });
    }
    http.Post("/login", login);
    http.Get("/api/state", [](const httplib::Request&, httplib::Response& response) {
        answerJson(response, 200, stateJson(*control::hub.snapshot()));
    });
    http.Get("/api/events", events);
    http.Get("/api/download", download);
    http.Post("/api/command", command);
    http.Post("/api/create", create);
    http.Post("/api/upload", upload);
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        refuse(response, response.status,
               response.status == 413 ? "larger than any image (at most " + std::to_string(web->uploadLimit) + " bytes)"
               : response.status == 404 ? std::string("no such page")
                                        : "refused (" + std::to_string(response.status) + ")");
    });
}

}  // namespace

bool isLoopback(std::string_view address) {
    if (address == "localhost") return true;
    const std::string text(address);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool parseWebAddress(std::string_view text, WebAddress& where, std::string& why) {
    where = WebAddress{};
    std::string_view portText = text;
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        where.address = std::string(address);
        in6_addr v6{};
        in_addr v4{};
        if (where.address != "localhost" && ::inet_pton(AF_INET, where.address.c_str(), &v4) != 1 &&
            ::inet_pton(AF_INET6, where.address.c_str(), &v6) != 1) {
            why = "--web: " + where.address + " is no IP address (e.g. 0.0.0.0:8080, [::1]:8080)";
            return false;
        }
        if (where.address == "localhost") where.address = std::string(webDefaultAddress);
    }
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), where.port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || where.port < 0 ||
        where.port > 65535) {
        why = "--web takes [ADDR:]PORT, a port from 0 to 65535 (0: any free one)";
        return false;
    }
    return true;
}

bool startWeb(const WebAddress& where, const std::string& tokenFile, std::string& why) {
    web = std::make_unique<Page>();
    const WebAsset* page = assetNamed("index.html");
    const WebAsset* loginPage = assetNamed("login.html");
    if (!tokenFile.empty() && !readSecret(tokenFile, web->secret, why)) {
        web.reset();
        return false;
    }
    if (!web->secret.empty()) web->session = sessionOf(web->secret);
    if (page == nullptr || loginPage == nullptr) {
        why = "the web page is not built into this program";
        web.reset();
        return false;
    }
    web->pageToken = randomToken();
    web->page = std::string(page->body);
    if (const std::size_t mark = web->page.find(pageTokenMark); mark != std::string::npos)
        web->page.replace(mark, pageTokenMark.size(), web->pageToken);
    web->loginPage = std::string(loginPage->body);
    web->root = browsing.root;
    web->uploadLimit = largestImageSize();
    web->sync = server.boSync;

    httplib::Server& http = web->http;
    http.new_task_queue = [] { return new BoundedPool(connectionLimit); };
    http.set_payload_max_length(web->uploadLimit);
    http.set_keep_alive_timeout(2);
    http.set_keep_alive_max_count(100);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_default_headers({{"Content-Security-Policy",
                               "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"}});
    setRoutes(http);
    if (where.address.find(':') != std::string::npos) http.set_address_family(AF_INET6);
    web->port = where.port == 0 ? http.bind_to_any_port(where.address) : where.port;
    if (web->port <= 0 || (where.port != 0 && !http.bind_to_port(where.address, where.port))) {
        why = "the web page cannot listen on " + bracketed(where.address) + ":" + std::to_string(where.port) + ": " +
              std::strerror(errno);
        web.reset();
        return false;
    }
    web->address = where.address;
    web->hostNames = namesOfThisMachine(where.address);
    web->namesRead = std::chrono::steady_clock::now();
    web->listener = std::thread([] {
        giveWayToTheJobLoop();
        web->http.listen_after_bind();
        web->listenerEnded = true;
    });
    // On every address of the machine, the page is named by the machine's name.
    const bool everywhere = where.address == "0.0.0.0" || where.address == "::";
    char machine[256] = {};
    const std::string shownHost = everywhere && ::gethostname(machine, sizeof machine - 1) == 0 && machine[0] != '\0'
                                      ? std::string(machine)
                                      : bracketed(where.address);
    console::writeln("Web page http://" + shownHost + ":" + std::to_string(web->port) + "/" +
                     (everywhere ? " (on every address of this machine)" : "") +
                     (web->secret.empty() ? "" : " (the key of --web-token is asked once)"));
    return true;
}

void stopWeb() {
    if (!web) return;
    web->ending = true;
    // A stop before the listener runs stops nothing: asked again until it has ended
    // (a server that ends at once, a key already waiting, must not wait for ever).
    while (!web->listenerEnded) {
        web->http.stop();
        std::this_thread::sleep_for(1ms);
    }
    web->listener.join();
    web.reset();
}

}  // namespace vesparo
