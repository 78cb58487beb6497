// test-labels: tsan
// The manager's IPC communicator over real loopback sockets in the rig, with
// raw UDP peers playing the room service, SleepMode, the room application and
// other manager instances (exact datagram bytes and source ports), the room
// service's object in the service host for the commands it carries out, and a
// stand-in "kestrova-room-service" first on PATH.
#include "manager/core/ZR_IpcCommunicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "manager/ManagerTestLog.h"
#include "rig/PortToggler.h"
#include "rig/RawUdpPeer.h"
#include "rig/ServiceStation.h"
#include "rig/StrangerFlood.h"
#include "rig/StrangerSocket.h"
#include "rig/TestSupport.h"
#include "settings/ProgramPaths.h"
#include "settings/SettingsFile.h"
#include "settings/ZRQSettingsManager.h"

using room_manager::ZR_IpcCommunicator;
using testsupport::frameDatagram;
using testsupport::lengthField;
using testsupport::RawUdpPeer;
using testsupport::readFile;
using testsupport::StrangerSocket;
using testsupport::writeFile;
using namespace std::chrono_literals;

namespace {

const std::string settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService";
const std::string settingsPath = settingsFolder + "/settings.json";

constexpr std::uint16_t kvrsPort = 12345;
constexpr std::uint16_t managerPort = 12348;
constexpr std::uint16_t sleepModePort = 12347;

void writeSettings(const std::function<void(settings::RoomManagerSettings &)> &change = {})
{
    std::filesystem::create_directories(settingsFolder);
    settings::RoomManagerSettings room = settings::MakeDefaultRoomManagerSettings();
    if (change)
        change(room);
    writeFile(settingsPath, SettingsToText(room, settings::MakeDefaultWebManagerSettings()));
}

// What the communicator's signals delivered, on its listener thread.
class SignalRecorder {
public:
    explicit SignalRecorder(ZR_IpcCommunicator &c)
    {
        c.showSignal.connect([this] { add("show"); });
        c.closeSignal.connect([this] { add("close"); });
        c.roomUrlChangedSignal.connect([this](const std::string &url) { add("url:" + url); });
    }
    void add(const std::string &event)
    {
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return events.size() >= count; });
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return events;
    }
    std::vector<std::thread::id> emittingThreads()
    {
        std::lock_guard<std::mutex> g(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
};

class IpcCommunicatorRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideRig());
        writeSettings();
        // The settings access needs the manager's log folder's parent.
        std::filesystem::create_directories(GetRoomManagerLogDirectory());
        settingsManager = std::make_shared<ZRQSettingsManager>();
        ASSERT_EQ(settingsManager->settingsPath(), settingsPath);
    }

    std::shared_ptr<ZRQSettingsManager> settingsManager;
    managertest::ManagerTestLog log;
};

// A stranger's socket (see rig/StrangerSocket.h) bound at ip:port (0: any
// free port) that sends the datagram to the manager port (none when it is
// empty); the test fails where it could not bind or send.
std::unique_ptr<StrangerSocket> strangerToManager(const std::string &ip, std::uint16_t port,
                                                  const std::string &datagram, bool keep)
{
    auto socket = std::make_unique<StrangerSocket>(managerPort, datagram, StrangerSocket::Binding{ip, port}, keep);
    if (!socket->sent())
        ADD_FAILURE() << "the stranger could not bind " << ip << ":" << port << " or send";
    return socket;
}

std::string stateChanged(char code)
{
    return frameDatagram("KVRS_STATE_CHANGED", std::string(1, code));
}

std::string urlPayload(const std::string &url)
{
    return lengthField(url.size()) + url;
}

} // namespace

TEST_F(IpcCommunicatorRig, PrimaryBindsTheManagerPortAndPublishesIt)
{
    ZR_IpcCommunicator communicator(settingsManager);
    EXPECT_EQ(communicator.getListenerPort(), 0);
    ASSERT_FALSE(communicator.start());
    EXPECT_EQ(communicator.getListenerPort(), managerPort);
    EXPECT_TRUE(communicator.isPrimaryInstance());
    EXPECT_TRUE(communicator.isManagerPortTaken());
    EXPECT_EQ(settingsManager->loadSettings().room.roomMngPort, managerPort);
    EXPECT_EQ(communicator.start(), std::optional<std::string>("The IPC communicator is already started"));
    EXPECT_EQ(communicator.getListenerPort(), managerPort);
    EXPECT_FALSE(communicator.stop());
}

TEST_F(IpcCommunicatorRig, SecondInstanceTakesThePortAboveAndWritesNothing)
{
    RawUdpPeer primary(managerPort);
    // A marker elsewhere in the file shows that it is not rewritten.
    writeSettings([](settings::RoomManagerSettings &room) { room.roomExtArg = "marker"; });
    const std::string before = readFile(settingsPath);
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_TRUE(communicator.isManagerPortTaken());
    ASSERT_FALSE(communicator.start());
    EXPECT_EQ(communicator.getListenerPort(), managerPort + 1);
    EXPECT_FALSE(communicator.isPrimaryInstance());
    EXPECT_EQ(readFile(settingsPath), before);
}

TEST_F(IpcCommunicatorRig, TwoInstancesStartedTogetherLeaveOnePrimaryAndThePortAlone)
{
    for (int round = 0; round < 10; ++round) {
        ZR_IpcCommunicator a(settingsManager);
        ZR_IpcCommunicator b(settingsManager);
        std::thread other([&] { EXPECT_FALSE(b.start()); });
        EXPECT_FALSE(a.start());
        other.join();
        EXPECT_NE(a.isPrimaryInstance(), b.isPrimaryInstance());
        const ZR_IpcCommunicator &primary = a.isPrimaryInstance() ? a : b;
        EXPECT_EQ(primary.getListenerPort(), managerPort);
        EXPECT_EQ(settingsManager->loadSettings().room.roomMngPort, managerPort);
    }
}

TEST_F(IpcCommunicatorRig, PortWriteChangesOnlyThatKey)
{
    // A file the manager did not write itself: the port write keeps the rest
    // of the file as the records read it back.
    writeSettings([](settings::RoomManagerSettings &room) { room.pin = "12345678"; room.kvrsPort = 22000; });
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    const settings::SettingsPair after = settingsManager->loadSettings();
    EXPECT_EQ(after.room.pin, "12345678");
    EXPECT_EQ(after.room.kvrsPort, 22000);
    EXPECT_EQ(after.room.roomMngPort, managerPort);
}

TEST_F(IpcCommunicatorRig, FailedBindLeavesNoListenerAndPortZero)
{
    writeSettings([](settings::RoomManagerSettings &room) { room.roomMngPort = 65535; });
    RawUdpPeer holder(65535);
    ZR_IpcCommunicator communicator(settingsManager);
    const auto error = communicator.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(communicator.getListenerPort(), 0);
    EXPECT_FALSE(communicator.isPrimaryInstance());
    EXPECT_FALSE(communicator.stop());
    // Sending needs the listener's socket.
    RawUdpPeer service(kvrsPort);
    const auto sent = communicator.sendCommand(2);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->rfind("Could not send the KVRS command: syscall sendto failed: ", 0), 0u) << *sent;
}

TEST_F(IpcCommunicatorRig, StopAndRestartCommandsAreExactDatagramsFromTheListenerPort)
{
    RawUdpPeer service(kvrsPort);
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    EXPECT_TRUE(communicator.isServiceRunning());

    std::uint16_t from = 0;
    communicator.stopKVRS();
    auto got = service.receive(20s, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, stateChanged(2));
    EXPECT_EQ(got->size(), 35u);
    EXPECT_EQ(from, managerPort);

    communicator.restartKVRS();
    got = service.receive(20s, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, stateChanged(3));
    EXPECT_EQ(from, managerPort);

    const auto sent = log.withMessage("Sent stop command to the KVRS");
    ASSERT_EQ(sent.size(), 1u) << log.text();
    EXPECT_EQ(sent[0].level, "DEBUG");
    EXPECT_EQ(sent[0].function, "stopKVRS");
    const auto restarted = log.withMessage("Sent restart command to the KVRS");
    ASSERT_EQ(restarted.size(), 1u) << log.text();
    EXPECT_EQ(restarted[0].function, "restartKVRS");
}

// The manager's stop and restart, sent as it sends them (from its listener's
// socket, kept until the service's answer), are carried out by the room
// service (its object run by the service host beside stand-ins).
TEST_F(IpcCommunicatorRig, StopAndRestartAreCarriedOutByTheRoomService)
{
    servicetest::Station station;
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ASSERT_TRUE(station.waitStarts("kestrova-room", 1));
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    ASSERT_EQ(communicator.getListenerPort(), managerPort);

    communicator.restartKVRS();
    ASSERT_TRUE(station.waitStarts("kestrova-room", 2)) << station.log();
    ASSERT_TRUE(station.waitLog("newState=Started", 2)) << station.log();
    communicator.stopKVRS();
    EXPECT_EQ(station.waitHostExit(std::chrono::seconds(60)), 0) << station.log();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=start/restart"), 1u) << station.log();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 1u) << station.log();
    ASSERT_FALSE(communicator.stop());
    EXPECT_EQ(log.withMessage("Sent restart command to the KVRS").size(), 1u) << log.text();
    EXPECT_EQ(log.text().find("Received unexpected ipc message"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("did not answer the command"), std::string::npos) << log.text();
}

// A manager that leaves right after its command (the command line's --stop)
// keeps its socket until the service has read the command, also when the
// service gets to it only later: here it is still carrying out a restart
// whose stop of SleepMode the test holds until the command waits in its queue.
TEST_F(IpcCommunicatorRig, ACommandIsReadBeforeTheManagerLeaves)
{
    servicetest::Station station;
    const std::string release = station.path("release");
    station.control("SleepMode", "term-hold " + release + "\n");
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ASSERT_TRUE(station.waitStarts("SleepMode", 1));
    const pid_t sleepMode = station.starts("SleepMode").at(0).pid;
    station.command(std::string(1, '\x03'));
    // The service's listener carries out the restart once SleepMode got its stop signal.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !station.signalsOf(sleepMode).empty(); }));

    testsupport::JoinedThread releaser(
        [&] {
            testsupport::waitUntil([] { return testsupport::udpReceiveQueue(kvrsPort) > 0; });
            writeFile(release, "");
        },
        [&] { writeFile(release, ""); });
    {
        ZR_IpcCommunicator communicator(settingsManager);
        ASSERT_FALSE(communicator.start());
        communicator.stopKVRS();
    }
    releaser.join();
    EXPECT_EQ(station.waitHostExit(std::chrono::seconds(60)), 0) << station.log();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 1u) << station.log();
    EXPECT_EQ(station.countInLog("Ignored a room service command"), 0u) << station.log();
}

TEST_F(IpcCommunicatorRig, StopWithoutServiceLogsTheChannelsText)
{
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    EXPECT_FALSE(communicator.isServiceRunning());
    communicator.stopKVRS();
    const auto records =
        log.withMessage("Could not stop the KVRS: Could not send the KVRS command: Port: 12345 is not available");
    ASSERT_EQ(records.size(), 1u) << log.text();
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].function, "stopKVRS");
}

TEST_F(IpcCommunicatorRig, SettingsChangedGoesToSleepMode)
{
    RawUdpPeer sleepMode(sleepModePort);
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    ASSERT_FALSE(communicator.notifySettingsChanged());
    std::uint16_t from = 0;
    const auto got = sleepMode.receive(20s, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, lengthField(21) + "KVRS_SETTINGS_CHANGED" + lengthField(0));
    EXPECT_EQ(from, managerPort);
}

TEST_F(IpcCommunicatorRig, SettingsChangedWithoutSleepModeFails)
{
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    EXPECT_EQ(communicator.notifySettingsChanged(), std::optional<std::string>("Port: 12347 is not available"));
}

TEST_F(IpcCommunicatorRig, ShowRequestComesFrom6789OrTheNextFreePortWhichStaysUntilTheAnswer)
{
    RawUdpPeer primary(managerPort);
    ZR_IpcCommunicator communicator(settingsManager);
    struct {
        bool hold6789;
        std::uint16_t expected;
    } cases[] = {{false, 6789}, {true, 6790}};
    for (const auto &c : cases) {
        std::optional<RawUdpPeer> holder;
        if (c.hold6789)
            holder.emplace(6789);
        auto sent = std::async(std::launch::async, [&] { return communicator.sendShowRoomManager(); });
        std::uint16_t from = 0;
        const auto got = primary.receive(20s, &from);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, lengthField(17) + "ROOM_MANAGER_SHOW" + lengthField(0));
        EXPECT_EQ(got->size(), 33u);
        EXPECT_EQ(from, c.expected);
        // The primary can still see whose socket sent it, until it answers
        // (a while without an answer changes nothing).
        EXPECT_EQ(IpcChannel::portHolder(from), IpcChannel::PortHolder::Station);
        EXPECT_EQ(sent.wait_for(500ms), std::future_status::timeout);
        EXPECT_EQ(IpcChannel::portHolder(from), IpcChannel::PortHolder::Station);
        ASSERT_TRUE(primary.sendTo(from, frameDatagram("ROOM_MANAGER_SHOWN", "")));
        EXPECT_FALSE(sent.get());
        EXPECT_FALSE(IpcChannel::isPortBusy(from));
    }
    EXPECT_TRUE(log.withMessage("did not answer the request to show its window").empty()) << log.text();
}

TEST_F(IpcCommunicatorRig, ShowRequestWithoutPrimaryFails)
{
    ZR_IpcCommunicator communicator(settingsManager);
    EXPECT_EQ(communicator.sendShowRoomManager(), std::optional<std::string>("Port: 12348 is not available"));
}

TEST_F(IpcCommunicatorRig, ReceivedMessagesBecomeSignalsOnTheListenerThread)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer service(kvrsPort);
    RawUdpPeer room;
    RawUdpPeer otherManager;

    ASSERT_TRUE(otherManager.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "ignored payload")));
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", "x")));
    ASSERT_TRUE(recorder.waitFor(2));
    ASSERT_TRUE(room.sendTo(managerPort,
                            frameDatagram("ROOM_URL_CHANGED", urlPayload("https://room.example:8443/j?id=7#x") + "tail")));
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "close", "url:https://room.example:8443/j?id=7#x"}));
    for (std::thread::id id : recorder.emittingThreads())
        EXPECT_NE(id, std::this_thread::get_id());

    const auto show = log.withMessage("Received cmd to show room manager");
    ASSERT_EQ(show.size(), 1u) << log.text();
    EXPECT_EQ(show[0].level, "DEBUG");
    EXPECT_EQ(show[0].function, "operator()");
    const auto url = log.withMessage("Received the room url = https://room.example:8443/j?id=7#x");
    ASSERT_EQ(url.size(), 1u) << log.text();
    EXPECT_EQ(url[0].function, "operator()");
}

TEST_F(IpcCommunicatorRig, IgnoredMessagesGiveNoSignal)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer peer;

    // Each is followed by a show request from the same socket: once the show
    // arrives, the message before it has been handled.
    const std::string show = frameDatagram("ROOM_MANAGER_SHOW", "");
    const std::vector<std::string> ignored = {
        frameDatagram("ROOM_MANAGER_CLOSE", ""),                                  // not from the service's port
        frameDatagram("ROOM_URL_CHANGED", lengthField(50) + "short"),              // payload shorter than announced
        frameDatagram("ROOM_URL_CHANGED", urlPayload("")),                         // no address
        frameDatagram("ROOM_URL_CHANGED", urlPayload("https://user:secret@room.example/")),
        frameDatagram("ROOM_URL_CHANGED", urlPayload("file:///etc/passwd")),
        frameDatagram("ROOM_MANAGER_SHOWS", ""),                                  // unknown name
    };
    std::size_t expected = 0;
    for (const std::string &datagram : ignored) {
        ASSERT_TRUE(peer.sendTo(managerPort, datagram));
        ASSERT_TRUE(peer.sendTo(managerPort, show));
        ASSERT_TRUE(recorder.waitFor(++expected));
    }
    EXPECT_EQ(recorder.all(), std::vector<std::string>(ignored.size(), "show"));

    const std::string text = log.text();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    const auto serialization = log.records();
    int errors = 0;
    for (const auto &r : serialization)
        if (r.message.rfind("ZR_IpcCommunicator::doListenerThreadWork: Serialization error: ", 0) == 0) {
            ++errors;
            EXPECT_EQ(r.level, "ERROR");
            EXPECT_EQ(r.function, "operator()");
        }
    EXPECT_EQ(errors, 1) << text;
    const auto unexpected = log.withMessage("Received unexpected ipc message(event) type=ROOM_MANAGER_SHOWS");
    ASSERT_EQ(unexpected.size(), 1u) << text;
    EXPECT_EQ(unexpected[0].level, "DEBUG");
    EXPECT_EQ(log.withMessage("Ignored a room url that is not a plain http or https address").size(), 3u) << text;
}

TEST_F(IpcCommunicatorRig, CloseFromTheConfiguredServicePortOnly)
{
    writeSettings([](settings::RoomManagerSettings &room) { room.kvrsPort = 23000; });
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer oldServicePort(kvrsPort);
    RawUdpPeer service(23000);
    ASSERT_TRUE(oldServicePort.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", "")));
    ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", "")));
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(oldServicePort.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "")));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"close", "show"}));
}

TEST_F(IpcCommunicatorRig, ForeignUserIsNotHeard)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    // The stranger keeps its socket until the datagram after its own has been
    // handled: its socket is there when its datagram is judged.
    const auto stranger = strangerToManager("127.0.0.1", 0, frameDatagram("ROOM_MANAGER_SHOW", ""), true);
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(managerPort, frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/"))));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"url:http://127.0.0.1/"});
    EXPECT_NE(log.text().find("the sending socket belongs to uid 65534"), std::string::npos) << log.text();
}

TEST_F(IpcCommunicatorRig, FloodsOfAnotherUserLeaveTheLogSmall)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer own;

    // Each kind as big as the receive buffer takes, 10000 times over: with one
    // record per datagram even the shortest kind (a show) would pass 1 MiB.
    const std::string longName = "ROOM_" + std::string(975, 'X');
    const std::string longUrl = "https://room.example/" + std::string(960, 'a');
    struct Kind {
        const char *what;
        std::string datagram;
        bool keepSocket;
    };
    const Kind kinds[] = {
        {"unknown name", frameDatagram(longName, ""), false},
        {"bad frame", lengthField(900) + std::string(900, 'y'), false},
        {"undecodable payload", frameDatagram("ROOM_URL_CHANGED", lengthField(2000) + std::string(900, 'z')), false},
        {"refused address", frameDatagram("ROOM_URL_CHANGED", urlPayload("file:///" + std::string(960, 'b'))), false},
        {"accepted address", frameDatagram("ROOM_URL_CHANGED", urlPayload(longUrl)), false},
        {"show", frameDatagram("ROOM_MANAGER_SHOW", ""), false},
        {"close from another port", frameDatagram("ROOM_MANAGER_CLOSE", std::string(960, 'c')), false},
        {"kept socket of another user", frameDatagram(longName, ""), true},
    };
    constexpr int count = 10000;
    int marks = 0;
    // An address of this user's as the last datagram: when its signal comes,
    // everything sent before it has been handled.
    auto handledSoFar = [&] {
        const std::string mark = "http://127.0.0.1/mark-" + std::to_string(++marks);
        return own.sendTo(managerPort, frameDatagram("ROOM_URL_CHANGED", urlPayload(mark))) &&
               testsupport::waitUntil([&] {
                   const auto events = recorder.all();
                   return std::find(events.begin(), events.end(), "url:" + mark) != events.end();
               });
    };
    const std::size_t flooded = log.text().size();
    const auto began = std::chrono::steady_clock::now();
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::size_t before = log.text().size();
        ASSERT_TRUE(testsupport::floodAsStranger(managerPort, kind.datagram, count, kind.keepSocket));
        // Once the queue is empty, the mark is the last datagram.
        ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(managerPort));
        ASSERT_TRUE(handledSoFar());
        const std::size_t grown = log.text().size() - before;
        EXPECT_LT(grown, 1u << 20) << kind.what;
    }
    // Each kind of record at the limiter's rate, over all the floods (those of
    // one kind may come from several). The span is measured once the records
    // have been read: it holds every one of them.
    const std::string floods = log.text().substr(flooded);
    const std::size_t most = testsupport::mostRecordsOfOneKindWithin(std::chrono::steady_clock::now() - began);
    for (const auto &[kind, records] : testsupport::recordsByKind(floods))
        EXPECT_LE(records, most) << kind;
    // A sender's text is cut short, and what was left out is counted when the
    // listener ends.
    EXPECT_EQ(log.text().find(std::string(100, 'X')), std::string::npos);
    // Whether the floods leave records of a kind held back when the listener
    // ends depends on where the limiter's windows fell (the datagrams still
    // queued when a stranger ends are delivered unchecked, a few or none).
    // Unknown messages of this user's, one at a time, until one is left out:
    // then some are held back for certain.
    auto unknownRecords = [&] {
        const auto records = log.records();
        return std::count_if(records.begin(), records.end(), [](const managertest::Record &record) {
            return record.message.rfind("Received unexpected ipc message(event) type=ROOM_NOT_A_MESSAGE", 0) == 0;
        });
    };
    for (bool leftOut = false; !leftOut;) {
        const auto written = unknownRecords();
        ASSERT_TRUE(own.sendTo(managerPort, frameDatagram("ROOM_NOT_A_MESSAGE", "")));
        ASSERT_TRUE(handledSoFar());
        leftOut = unknownRecords() == written;
    }
    communicator.stop();
    EXPECT_NE(log.text().find("more records of this kind"), std::string::npos);
}

TEST_F(IpcCommunicatorRig, ANameWithNewlinesIsOneRecordLine)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer peer;
    // A name that would start a record of its own after its newline.
    const std::string name = "X\n[2026-01-01.00-00-00] ERROR                forged.cpp:1: forged::forged: forged";
    ASSERT_TRUE(peer.sendTo(managerPort, frameDatagram(name, "")));
    ASSERT_TRUE(peer.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "")));
    ASSERT_TRUE(recorder.waitFor(1));
    std::size_t lines = 0;
    for (const std::string &line : log.lines())
        if (line.find("forged") != std::string::npos) {
            ++lines;
            EXPECT_NE(line.find("Received unexpected ipc message(event) type=X\\n[2026"), std::string::npos) << line;
        }
    EXPECT_EQ(lines, 1u) << log.text();
}

TEST_F(IpcCommunicatorRig, OtherUsersCannotGiveTheRoomUrlShowTheWindowOrCloseTheManager)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    const std::string url = frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1:8999/stranger"));
    const std::string show = frameDatagram("ROOM_MANAGER_SHOW", "");
    const std::string close = frameDatagram("ROOM_MANAGER_CLOSE", "");
    const struct {
        std::string ip;
        std::uint16_t port;
        const std::string &datagram;
    } sends[] = {
        {"127.0.0.1", 0, url},
        {"127.0.0.1", 0, show},
        {"127.0.0.2", kvrsPort, close}, // the service's port on another loopback address
        {"127.0.0.1", kvrsPort, close}, // the service's own address, held by a stranger while it is down
    };
    std::vector<std::unique_ptr<StrangerSocket>> kept;
    for (const auto &send : sends)
        for (bool keep : {false, true}) {
            if (send.port == kvrsPort && send.ip == "127.0.0.1" && !keep)
                continue; // a closed socket there is taken for the service's own (see below)
            kept.push_back(strangerToManager(send.ip, send.port, send.datagram, keep));
        }

    // Handled in order: once this user's request is answered, the strangers'
    // datagrams before it have been handled too.
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(managerPort, show));
    std::uint16_t from = 0;
    const auto answer = own.receive(20s, &from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, frameDatagram("ROOM_MANAGER_SHOWN", ""));
    EXPECT_EQ(from, managerPort);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"show"});
    EXPECT_TRUE(log.withMessage("Received the room url = http://127.0.0.1:8999/stranger").empty()) << log.text();
}

TEST_F(IpcCommunicatorRig, AMessageWhoseSocketIsGoneNeitherGivesTheRoomUrlNorShowsTheWindow)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    // The first show holds the listener thread until the test lets it go, so
    // that the sockets after it are gone when their datagrams are looked at.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    communicator.showSignal.connect([&] {
        if (!first)
            return;
        first = false;
        entered.set_value();
        released.wait();
    });
    ASSERT_FALSE(communicator.start());
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "")));
    entered.get_future().wait();
    {
        RawUdpPeer gone;
        ASSERT_TRUE(gone.sendTo(managerPort, frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/gone"))));
        ASSERT_TRUE(gone.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "")));
    }
    // Another user's, gone as well: the service's port on another address.
    strangerToManager("127.0.0.2", kvrsPort, frameDatagram("ROOM_MANAGER_CLOSE", ""), false);
    strangerToManager("127.0.0.1", 0, frameDatagram("ROOM_MANAGER_SHOW", ""), false);
    {
        // The service closes its socket on its way out: its close request counts.
        RawUdpPeer service(kvrsPort);
        ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", "")));
    }
    release.set_value();
    ASSERT_TRUE(recorder.waitFor(2));
    ASSERT_TRUE(own.sendTo(managerPort, frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/kept"))));
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "close", "url:http://127.0.0.1/kept"}));
    EXPECT_TRUE(log.withMessage("Received the room url = http://127.0.0.1/gone").empty()) << log.text();
}

TEST_F(IpcCommunicatorRig, AManagerPortHeldByAnotherUserIsNoManager)
{
    struct Case {
        const char *what;
        bool ownAbove; // this user holds the port above the stranger's
        std::uint16_t expectedPort;
        bool primary;
        std::uint16_t stored;
    };
    const Case cases[] = {
        {"stranger only", false, managerPort + 1, true, managerPort + 1},
        {"a manager of this user above it", true, managerPort + 2, false, managerPort},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings();
        const auto holder = strangerToManager("127.0.0.1", managerPort, "", true);
        std::optional<RawUdpPeer> own;
        if (c.ownAbove)
            own.emplace(managerPort + 1);
        ASSERT_EQ(IpcChannel::portHolder(managerPort), IpcChannel::PortHolder::Stranger);
        ZR_IpcCommunicator communicator(settingsManager);
        ASSERT_FALSE(communicator.start());
        EXPECT_EQ(communicator.getListenerPort(), c.expectedPort);
        EXPECT_EQ(communicator.isPrimaryInstance(), c.primary);
        EXPECT_EQ(settingsManager->loadSettings().room.roomMngPort, c.stored);
    }
}

TEST_F(IpcCommunicatorRig, AnotherUserBindingAndClosingTheManagerPortsNeverDecidesTheRole)
{
    // Another user binds the manager port and each of the three above it,
    // holds it for 100 microseconds, closes it, and so on: any two looks at
    // the ports may see different holders. Each start is counted once it was
    // pushed above the configured port (what the stranger can cause), until
    // enough were.
    struct Case {
        const char *what;
        bool ownAtPort; // this user holds the configured port (a running manager)
        bool primary;
    };
    const Case cases[] = {
        {"the stranger only", false, true},
        {"and a manager of this user at the port", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RawUdpPeer> own;
        if (c.ownAtPort)
            own.emplace(managerPort);
        testsupport::PortToggler stranger(managerPort, 4, 100us, 20us);
        ASSERT_TRUE(stranger.waitRunning());
        int pushed = 0;
        for (int round = 0; pushed < 150 && round < 50000; ++round) {
            writeSettings();
            ZR_IpcCommunicator communicator(settingsManager);
            ASSERT_FALSE(communicator.start());
            const std::uint16_t port = communicator.getListenerPort();
            if (port != managerPort)
                ++pushed;
            ASSERT_EQ(communicator.isPrimaryInstance(), c.primary) << "round " << round << ", port " << port;
            // The primary records its port; a second instance writes nothing.
            ASSERT_EQ(settingsManager->loadSettings().room.roomMngPort, c.primary ? port : managerPort);
            ASSERT_FALSE(communicator.stop());
        }
        EXPECT_EQ(pushed, 150) << "the stranger seldom held the port";
    }
}

TEST_F(IpcCommunicatorRig, StopEndsTheListener)
{
    RawUdpPeer service(kvrsPort);
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    ASSERT_FALSE(communicator.stop());
    EXPECT_FALSE(communicator.isManagerPortTaken());
    EXPECT_FALSE(communicator.stop());
    communicator.stopKVRS();
    bool found = false;
    for (const auto &r : log.records())
        found |= r.message.rfind("Could not stop the KVRS: Could not send the KVRS command: syscall sendto failed: ", 0) == 0;
    EXPECT_TRUE(found) << log.text();
}

// The outside start command: a stand-in first on PATH records its arguments
// and ends with the status it is told.
class StartCommandRig : public IpcCommunicatorRig {
protected:
    void SetUp() override
    {
        IpcCommunicatorRig::SetUp();
        writeFile(bin.file("kestrova-room-service"),
                  "#!/bin/sh\n"
                  "echo \"$@\" >> " + bin.file("calls") + "\n"
                  "exit $(cat " + bin.file("status") + ")\n");
        std::filesystem::permissions(bin.file("kestrova-room-service"), std::filesystem::perms::owner_all);
        const char *path = std::getenv("PATH");
        setenv("PATH", (bin.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    testsupport::TempDir bin;
};

TEST_F(StartCommandRig, RestartWithoutServiceRunsTheStartCommand)
{
    struct {
        int exitStatus;
        bool started;
        std::string error;
    } cases[] = {{0, true, ""}, {3, false, "Can not start the Room Service. Error code=768"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exitStatus);
        managertest::ManagerTestLog caseLog;
        std::filesystem::remove(bin.file("calls"));
        writeFile(bin.file("status"), std::to_string(c.exitStatus));
        ZR_IpcCommunicator communicator(settingsManager);
        ASSERT_FALSE(communicator.start());
        communicator.restartKVRS();
        EXPECT_EQ(readFile(bin.file("calls")), "install\n");
        EXPECT_EQ(caseLog.withMessage("Started the KVRS").size(), c.started ? 1u : 0u) << caseLog.text();
        if (!c.error.empty()) {
            const auto records = caseLog.withMessage(c.error);
            ASSERT_EQ(records.size(), 1u) << caseLog.text();
            EXPECT_EQ(records[0].level, "ERROR");
            EXPECT_EQ(records[0].function, "StartDaemonByPosixApi");
        }
    }
}

TEST_F(StartCommandRig, StartReturnsTheRawStatus)
{
    writeFile(bin.file("status"), "5");
    EXPECT_EQ(room_manager::StartDaemonByPosixApi(), 5 << 8);
    writeFile(bin.file("status"), "0");
    ZR_IpcCommunicator communicator(settingsManager);
    communicator.startKVRS();
    EXPECT_EQ(readFile(bin.file("calls")), "install\ninstall\n");
}
