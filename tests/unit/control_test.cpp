#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "main/control.hpp"
#include "main/control_socket.hpp"

namespace vesparo {
namespace {

using namespace std::chrono_literals;

TEST(ControlTrace, KeepsTheLast200LinesWithTheirNumbers) {
    control::TraceLines trace;
    std::uint64_t last = 99;
    EXPECT_TRUE(trace.since(0, last).empty());
    EXPECT_EQ(last, 0u);
    for (int i = 1; i <= 250; ++i) trace.append("line " + std::to_string(i));
    const std::vector<std::string> kept = trace.since(0, last);
    ASSERT_EQ(kept.size(), control::TraceLines::kept);
    EXPECT_EQ(kept.front(), "line 51");
    EXPECT_EQ(kept.back(), "line 250");
    EXPECT_EQ(last, 250u);
    EXPECT_EQ(trace.since(248, last), (std::vector<std::string>{"line 249", "line 250"}));
    EXPECT_TRUE(trace.since(250, last).empty());
    EXPECT_EQ(trace.since(10, last).size(), control::TraceLines::kept) << "lines gone are not shown";
}

TEST(ControlTrace, AReaderWaitingForANewLineWakesWhenItComes) {
    control::TraceLines trace;
    trace.append("first");
    EXPECT_FALSE(trace.waitForLineAfter(1, 20ms));
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        trace.append("second");
    });
    EXPECT_TRUE(trace.waitForLineAfter(1, 5s));
    writer.join();
    std::uint64_t last = 0;
    EXPECT_EQ(trace.since(1, last), std::vector<std::string>{"second"});
}

TEST(ControlRequests, TheJobLoopAnswersInOrderAndOnlyWhenItDrains) {
    control::RequestQueue queue;
    EXPECT_FALSE(queue.pending());
    std::vector<std::string> carriedOut;
    std::thread asker([&] {
        const control::Answer a = queue.ask({control::Action::mount, "A", "test"}, 5s);
        EXPECT_TRUE(a.done);
        EXPECT_EQ(a.text, "did mount A");
    });
    while (!queue.pending()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(carriedOut.empty()) << "nothing is carried out before the job loop drains";
    queue.drain([&](const control::Request& request) {
        carriedOut.push_back(request.argument);
        return control::Answer{true, "did mount " + request.argument};
    });
    asker.join();
    EXPECT_EQ(carriedOut, std::vector<std::string>{"A"});
    EXPECT_FALSE(queue.pending());
}

TEST(ControlRequests, ARequestNobodyCameToIsWithdrawnAndNeverCarriedOut) {
    control::RequestQueue queue;
    const control::Answer a = queue.ask({control::Action::next, {}, "test"}, 20ms);
    EXPECT_FALSE(a.done);
    EXPECT_NE(a.text.find("nothing was done"), std::string::npos) << a.text;
    EXPECT_FALSE(queue.pending());
    int carriedOut = 0;
    queue.drain([&](const control::Request&) {
        ++carriedOut;
        return control::Answer{true, {}};
    });
    EXPECT_EQ(carriedOut, 0);
}

TEST(ControlRequests, WhenTheServerEndsEveryWaitingAskerIsAnsweredAtOnce) {
    control::RequestQueue queue;
    control::Answer waited;
    std::thread asker([&] { waited = queue.ask({control::Action::quit, {}, "test"}, 60s); });
    while (!queue.pending()) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    queue.close("the server is ending");
    asker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(waited.done);
    EXPECT_EQ(waited.text, "the server is ending");
    const control::Answer later = queue.ask({control::Action::next, {}, "test"}, 60s);
    EXPECT_FALSE(later.done);
    EXPECT_EQ(later.text, "the server is ending");
}

TEST(ControlHub, ReadersSeeTheLastPublishedSnapshotNumbered) {
    control::Hub hub;
    const auto before = hub.snapshot();
    ASSERT_NE(before, nullptr);
    control::Snapshot next;
    next.connected = true;
    next.counters.jobs = 7;
    hub.publish(next);
    hub.publish(next);
    const auto after = hub.snapshot();
    EXPECT_TRUE(after->connected);
    EXPECT_EQ(after->counters.jobs, 7u);
    EXPECT_EQ(after->sequence, before->sequence + 2);
    EXPECT_FALSE(before->connected) << "a reader's snapshot stays as it was";
}

TEST(ControlSocket, APeerMayControlAsTheServersUserRootOrAMemberOfTheSocketsGroup) {
    constexpr uid_t server = 1000;
    constexpr gid_t socketGroup = 50;
    const struct {
        const char* what;
        PeerIdentity peer;
        bool allowed;
    } cases[] = {
        {"the server's user", {1000, 1000, {}}, true},
        {"root", {0, 0, {}}, true},
        {"the socket's group as its group", {1001, 50, {}}, true},
        {"the socket's group among its groups", {1001, 1001, {20, 50}}, true},
        {"another user", {1001, 1001, {20, 51}}, false},
        {"nobody", {65534, 65534, {}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(peerAllowed(c.peer, server, socketGroup), c.allowed) << c.what;
}

TEST(ControlSocket, AMalformedRequestIsAnsweredWithTheReason) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"not json", "a request is a JSON object"},
        {"[\"status\"]", "a request is a JSON object"},
        {"{\"command\": 3}", "a request is a JSON object"},
        {"{\"command\": \"format\"}", "unknown command format"},
        {"{\"command\": \"mount\"}", "mount needs a name"},
        {"{\"command\": \"next\", \"argument\": \"x\"}", "next takes no name"},
        {"{\"command\": \"cd\", \"argument\": 5}", "the argument is a string"},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = nlohmann::json::parse(answerRequest(c.line));
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.line;
        EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << c.line << ": " << answer;
    }
}

}  // namespace
}  // namespace vesparo
