// The local single-instance channel across processes (in the rig: private
// /tmp): first and later instance, commands, split writes, a stale socket
// after SIGKILL, and another user (uid 65534) refused both ways.
#include "manager/local/ZRQLocalCommunicatorManager.h"
#include "manager/local/ZRQLocalServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include "manager/ManagerProcess.h"
#include "rig/TestSupport.h"

using managertest::ManagerProcess;
using managertest::managerProgram;

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "local-channel-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The peer's answers without the server's diagnostic lines (ZRLog goes to
// standard output).
std::string protocolLines(const std::string &output)
{
    std::istringstream in(output);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(".cpp:") == std::string::npos)
            out += line + "\n";
    return out;
}

class LocalChannelRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        app();
        // A runtime folder of this user, as a desktop session provides.
        runtime = "/tmp/runtime-" + std::to_string(geteuid());
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    // Processes events until the spy has count signals.
    static bool waitForSignals(QSignalSpy &spy, int count)
    {
        return testsupport::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return spy.count() >= count;
        });
    }

    // Runs a peer to its end while this process keeps serving events.
    static std::string runPeer(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv = {managerProgram("local-channel-peer")};
        argv.insert(argv.end(), args.begin(), args.end());
        ManagerProcess peer(argv, env);
        std::optional<int> status;
        testsupport::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            status = peer.waitForExit(std::chrono::milliseconds(1));
            return status.has_value();
        }, std::chrono::seconds(60));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << peer.output();
        return protocolLines(peer.output());
    }

    std::string runtime;
};

QStringList commands(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

TEST_F(LocalChannelRig, FirstInstanceListensLaterOneSendsItsCommand)
{
    ZRQLocalCommunicatorManager first;
    QSignalSpy received(&first, &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
    EXPECT_FALSE(first.isClientExist());
    ASSERT_TRUE(first.startListenForCommand());

    const std::string name = ZRQLocalCommunicatorManager::serverName("").toStdString();
    EXPECT_EQ(name.rfind(runtime + "/" + ZRQLocalCommunicatorManager::channelKey.toStdString() + "-root", 0), 0u)
        << name;
    struct stat st{};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    // An empty command is the restore request; a text with a zero byte ends
    // there.
    EXPECT_EQ(runPeer({"client", "", ""}), "exists 1\nlisten 0\nsent\n");
    ASSERT_TRUE(waitForSignals(received, 1));
    EXPECT_EQ(runPeer({"client", "", "open https://room.example/?a=1"}), "exists 1\nlisten 0\nsent\n");
    ASSERT_TRUE(waitForSignals(received, 2));
    EXPECT_EQ(commands(received), (QStringList{"COMMAND_RESTORE", "open https://room.example/?a=1"}));

    // Another suffix is another channel.
    EXPECT_EQ(runPeer({"client", "-other", "x"}), "exists 0\nlisten 1\nsent\n");
    first.stopListenForCommand();
    EXPECT_EQ(runPeer({"client", "", "x"}), "exists 0\nlisten 1\nsent\n");
    EXPECT_EQ(received.count(), 2);
}

TEST_F(LocalChannelRig, OneCommandPerConnectionHoweverItIsRead)
{
    ZRQLocalCommunicatorManager first;
    QSignalSpy received(&first, &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
    ASSERT_TRUE(first.startListenForCommand());
    const QString name = ZRQLocalCommunicatorManager::serverName("");

    // Larger than the socket buffer: the server reads it in many pieces.
    const QByteArray big(700 * 1024, 'k');
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write(big);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForBytesWritten(20);
        return socket.bytesToWrite() == 0;
    }));
    // Nothing is a command before the peer disconnects.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 0);
    socket.disconnectFromServer();
    ASSERT_TRUE(waitForSignals(received, 1));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString().size(), big.size());

    // Beyond 1 MiB the rest is dropped: still one command.
    QLocalSocket huge;
    huge.connectToServer(name);
    ASSERT_TRUE(huge.waitForConnected(3000));
    huge.write(QByteArray(ZRQLocalServer::maxCommandBytes + 5000, 'h'));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        huge.waitForBytesWritten(20);
        return huge.bytesToWrite() == 0;
    }));
    huge.disconnectFromServer();
    ASSERT_TRUE(waitForSignals(received, 2));
    EXPECT_EQ(received.at(1).at(0).toString().size(), ZRQLocalServer::maxCommandBytes);
}

TEST_F(LocalChannelRig, StaleSocketOfAKilledInstanceIsReplaced)
{
    ManagerProcess crashed({managerProgram("local-channel-peer"), "server"});
    ASSERT_TRUE(crashed.waitForLine("listening 1")) << crashed.output();
    crashed.kill(SIGKILL);
    ASSERT_TRUE(crashed.waitForExit());
    const std::string name = ZRQLocalCommunicatorManager::serverName("").toStdString();
    ASSERT_TRUE(std::filesystem::exists(name));

    ZRQLocalCommunicatorManager next;
    QSignalSpy received(&next, &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
    EXPECT_FALSE(next.isClientExist());
    ASSERT_TRUE(next.startListenForCommand());
    EXPECT_EQ(runPeer({"client", "", "again"}), "exists 1\nlisten 0\nsent\n");
    ASSERT_TRUE(waitForSignals(received, 1));
    EXPECT_EQ(commands(received), QStringList{"again"});
}

TEST_F(LocalChannelRig, ServerStartFailsAfterThreeAttempts)
{
    // A name in a folder that does not exist cannot be listened on.
    ZRQLocalServer server(QString::fromStdString(runtime + "/missing/folder/name"));
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.isListening());
}

TEST_F(LocalChannelRig, AnotherUserIsRefused)
{
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Root's server: a process of uid 65534 aiming at the very socket path
    // cannot connect.
    ZRQLocalCommunicatorManager first;
    QSignalSpy received(&first, &ZRQLocalCommunicatorManager::fireReceivedCommandURL);
    ASSERT_TRUE(first.startListenForCommand());
    const std::string name = ZRQLocalCommunicatorManager::serverName("").toStdString();
    {
        ManagerProcess nobody({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               managerProgram("local-channel-peer"), "raw", name, "intruder"});
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return nobody.waitForExit(std::chrono::milliseconds(1)).has_value();
        }));
        EXPECT_EQ(nobody.output().rfind("connected 0", 0), 0u) << nobody.output();
    }
    // The uid-65534 instance has a channel of its own (its own folder).
    {
        ManagerProcess nobody({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               managerProgram("local-channel-peer"), "client", "", "x"},
                              {"HOME=/nonexistent"}, {"XDG_RUNTIME_DIR"});
        ASSERT_TRUE(testsupport::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return nobody.waitForExit(std::chrono::milliseconds(1)).has_value();
        }));
        EXPECT_EQ(protocolLines(nobody.output()), "exists 0\nlisten 1\nsent\n");
    }
    runPeer({"client", "", "own"});
    ASSERT_TRUE(waitForSignals(received, 1));
    EXPECT_EQ(commands(received), QStringList{"own"});

    // A server of uid 65534 does not take root's command (root could reach
    // the socket despite its permissions; the peer's user is checked).
    const std::string nobodyRuntime = "/tmp/runtime-65534";
    std::filesystem::create_directories(nobodyRuntime);
    chown(nobodyRuntime.c_str(), 65534, 65534);
    chmod(nobodyRuntime.c_str(), 0700);
    ManagerProcess server({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           managerProgram("local-channel-peer"), "server"},
                          {"HOME=/nonexistent", "XDG_RUNTIME_DIR=" + nobodyRuntime});
    ASSERT_TRUE(server.waitForLine("listening 1")) << server.output();
    const std::string nobodyName =
        nobodyRuntime + "/" + ZRQLocalCommunicatorManager::channelKey.toStdString() + "-nonexistent";
    EXPECT_EQ(runPeer({"raw", nobodyName, "from root"}).rfind("connected 1", 0), 0u);
    ManagerProcess own({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        managerProgram("local-channel-peer"), "raw", nobodyName, "from nobody"});
    ASSERT_TRUE(server.waitForLine("command from nobody")) << server.output();
    EXPECT_EQ(server.output().find("from root"), std::string::npos) << server.output();
}

TEST_F(LocalChannelRig, AnotherUserCannotWedgeIt)
{
    // Without a runtime folder the channel's folder is named after the user in
    // the temporary folder. Another account holds a machine-wide semaphore of
    // the channel's name and has taken that folder's name first.
    const std::string taken = "/tmp/kestrova-room-" + std::to_string(geteuid());
    std::filesystem::remove_all(taken);
    ManagerProcess wedge({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          managerProgram("local-channel-peer"), "wedge", taken});
    ASSERT_TRUE(wedge.waitForLine("holding")) << wedge.output();
    struct stat st {};
    ASSERT_EQ(lstat(taken.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 65534u);

    // This user's first instance listens, a later one finds it and hands over
    // its command.
    ManagerProcess first({managerProgram("local-channel-peer"), "server"}, {}, {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(first.waitForLine("listening 1")) << first.output();
    ManagerProcess later({managerProgram("local-channel-peer"), "client", "", "wake"}, {}, {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(later.waitForLine("sent")) << later.output();
    EXPECT_EQ(protocolLines(later.output()), "exists 1\nlisten 0\nsent\n");
    ASSERT_TRUE(first.waitForLine("command wake")) << first.output();
    wedge.kill(SIGTERM);
    EXPECT_TRUE(wedge.waitForExit().has_value());
    std::filesystem::remove_all(taken);
}
