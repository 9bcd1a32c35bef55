// The server on a terminal: single keys without echo while it runs, the terminal as it
// was on every way out.
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/server_session.hpp"

namespace vesparo::test {
namespace {

using namespace std::chrono_literals;

class Terminal : public ServerSession {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        ASSERT_NE(t.c_lflag & ICANON, 0u) << "a fresh terminal is line by line";
        openDrive();
        server = std::make_unique<Child>(
            std::vector<std::string>{binary("vesparo"), "--cable=" + cableFile(), "/P1", "/D1541", "/FTEST.D64"},
            dir.path(), slave);
        ASSERT_TRUE(server->waitForOutput("Waiting for connection....\n")) << server->outputSoFar();
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    tcflag_t localModes() {
        termios t{};
        ::tcgetattr(slave, &t);
        return t.c_lflag;
    }
    int master = -1, slave = -1;
};

TEST_F(Terminal, SingleKeysWhileRunningAndRestoredAfterAKey) {
    EXPECT_EQ(localModes() & (ICANON | ECHO), 0u);
    EXPECT_NE(localModes() & ISIG, 0u) << "Ctrl-C stays a signal";
    ASSERT_EQ(::write(master, "q", 1), 1);  // one key, no Return
    EXPECT_EQ(server->wait(5s).exitCode, 1);
    EXPECT_EQ(localModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

class TerminalStop : public Terminal, public ::testing::WithParamInterface<int> {};

TEST_P(TerminalStop, RestoredAfterTheSignal) {
    server->signal(GetParam());
    const ProcessResult r = server->wait(5s);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(r.out.ends_with("^C\n")) << r.out;
    EXPECT_EQ(localModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(StopSignals, TerminalStop, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

}  // namespace
}  // namespace vesparo::test
