#pragma once
// The web page beside the drive: a small HTTP server inside the program that shows
// what is served (the disk, its directory and block map, the current folder, the
// trace as it grows) and does what vesparo-ctl does, through the same control queue
// (control.hpp), plus making blank images and bringing images in and out. It runs on
// threads of its own, a few connections at a time; it never calls the library, only
// posts requests that the job loop carries out between jobs and reads the snapshot the
// job loop publishes. It listens on the loopback unless an address is given; any other
// address needs a secret (--web-token), which the browser gives once and keeps in a
// cookie. Every request that changes something is a POST carrying the token of this
// start, given with the page; a request whose Host or Origin is none of the server's
// own is refused. Errors: startWeb() throws nothing; it returns false with the cause.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

inline constexpr std::string_view webDefaultAddress = "127.0.0.1";

// Where the page listens: "[ADDR:]PORT", an IPv6 address in brackets ("[::1]:8080").
struct WebAddress {
    std::string address{webDefaultAddress};
    int port = 0;  // 0: any free port
};
// False, with the cause in `why`, when `text` is no such address.
bool parseWebAddress(std::string_view text, WebAddress& where, std::string& why);
// 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(std::string_view address);

// Binds the page's address and starts its threads. `tokenFile` (may be empty on the
// loopback) holds the secret a browser must give. The page's URL is on the console.
bool startWeb(const WebAddress& where, const std::string& tokenFile, std::string& why);
// Ends the connections and the threads.
void stopWeb();

}  // namespace vesparo
