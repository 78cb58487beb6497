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
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "manager/ManagerTestLog.h"
#include "rig/PortToggler.h"
#include "rig/RawUdpPeer.h"
#include "rig/BorrowedSocket.h"
#include "rig/ConfirmedRequest.h"
#include "rig/HoldPoint.h"
#include "rig/LocalAddresses.h"
#include "rig/Frozen.h"
#include "rig/ServiceStation.h"
#include "rig/StandInRoom.h"
#include "rig/StandInService.h"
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
    // The limit only ends a failing wait: a room's message may wait up to
    // half a minute for the kernel's reports of ended sockets when the
    // machine is busy.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 120s, [&] { return events.size() >= count; });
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

// A request read by a raw peer that plays its receiver (the service, the
// primary manager).
struct ReadRequest {
    std::string name;
    std::string payload;
    std::uint16_t from = 0;
    std::size_t bytes = 0;
};

std::optional<ReadRequest> readRequest(RawUdpPeer &receiver)
{
    std::uint16_t from = 0;
    const auto got = receiver.receive(20s, &from);
    if (!got)
        return std::nullopt;
    const auto frame = testsupport::unframeDatagram(*got);
    if (!frame)
        return std::nullopt;
    return ReadRequest{frame->name, frame->payload, from, got->size()};
}

// The next request after an exchange that was answered: what its sender sent
// again before it read the answer (the request, the echo of its check) may
// still be queued, and is passed by.
std::optional<ReadRequest> readRequestAfter(RawUdpPeer &receiver, const std::string &answeredPayload)
{
    for (;;) {
        std::optional<ReadRequest> request = readRequest(receiver);
        if (!request || answeredPayload.empty())
            return request;
        const bool repeat = request->payload == answeredPayload;
        const bool echo = request->name == "IPC_REQUEST_CONFIRMED" &&
                          request->payload.find(answeredPayload) != std::string::npos;
        if (!repeat && !echo)
            return request;
    }
}

// The receiver's part of the exchange, by hand: the check to the request's
// socket, its echo (the same bytes, from the same port; repeats of the
// request meanwhile are passed by), then the answer. False when the echo does
// not come or differs.
bool checkAndAnswer(RawUdpPeer &receiver, const ReadRequest &request, const std::string &answerName,
                    const std::string &answerBody)
{
    const std::string value = "0123456789abcdef";
    const std::string check = lengthField(request.name.size()) + request.name + lengthField(request.payload.size()) +
                              request.payload + lengthField(value.size()) + value;
    if (!receiver.sendTo(request.from, frameDatagram("IPC_REQUEST_CHECK", check)))
        return false;
    for (;;) {
        const auto echo = readRequest(receiver);
        if (!echo)
            return false;
        if (echo->name == request.name && echo->payload == request.payload)
            continue; // the request repeated
        if (echo->name != "IPC_REQUEST_CONFIRMED" || echo->payload != check || echo->from != request.from)
            return false;
        break;
    }
    return receiver.sendTo(request.from, frameDatagram(answerName, lengthField(request.payload.size()) +
                                                                       request.payload + lengthField(answerBody.size()) +
                                                                       answerBody));
}

// The station as far as the manager sees it: the room's stand-in started by
// a stand-in daemon recorded as KVRSpid.
void recordDaemon(pid_t daemon)
{
    writeSettings([daemon](settings::RoomManagerSettings &room) { room.KVRSpid = daemon; });
}

std::string urlPayload(const std::string &url)
{
    return lengthField(url.size()) + url;
}

// Holds a communicator's listener thread inside its first show signal (this
// user's own show request, confirmed from a thread of its own) until
// released, so that what is sent meanwhile waits in its queue. Declared after
// the communicator: it lets the listener go before the communicator ends.
class FirstShowHold {
public:
    explicit FirstShowHold(ZR_IpcCommunicator &communicator)
    {
        communicator.showSignal.connect([this] { holdPoint.arrive(); });
    }
    ~FirstShowHold() { release(); }
    FirstShowHold(const FirstShowHold &) = delete;
    FirstShowHold &operator=(const FirstShowHold &) = delete;

    // Once the communicator listens: its show, held.
    void hold()
    {
        shower = std::thread(
            [this] { testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}); });
        holdPoint.waitHeld();
    }
    // Lets the listener go on and waits until the show was answered.
    void release()
    {
        holdPoint.release();
        if (shower.joinable())
            shower.join();
    }

private:
    RawUdpPeer own;
    testsupport::HoldPoint holdPoint;
    std::thread shower;
};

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

    // The command's code, then a request id of 16 bytes; each answered with
    // what the service did, which the log tells after "Sent ...", both under
    // the name of the operation that gave the command (the GUI's command runs
    // on the command thread).
    const struct {
        char code;
        char outcome;
        const char *record;
        const char *level;
    } cases[] = {
        {2, 0, "The KVRS carried out the stop command", "DEBUG"},
        {3, 0, "The KVRS carried out the restart command", "DEBUG"},
        {2, 1, "The KVRS carries out the stop command once its programs are up", "DEBUG"},
        {3, 2, "The KVRS dropped the restart command: a start, stop or restart was already under way", "WARNING"},
    };
    std::string lastId;
    std::string lastPayload;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        if (c.code == 2)
            communicator.stopKVRS();
        else
            communicator.restartKVRS();
        const auto request = readRequestAfter(service, lastPayload);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->name, "KVRS_STATE_CHANGED");
        ASSERT_EQ(request->payload.size(), 17u);
        EXPECT_EQ(request->payload[0], c.code);
        EXPECT_EQ(request->bytes, 8u + 18u + 8u + 17u);
        EXPECT_EQ(request->from, managerPort);
        EXPECT_NE(request->payload.substr(1), lastId);
        lastId = request->payload.substr(1);
        lastPayload = request->payload;
        ASSERT_TRUE(checkAndAnswer(service, *request, "KVRS_COMMAND_TAKEN", std::string(1, c.outcome)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !log.withMessage(c.record).empty(); })) << log.text();
        const std::string operation = c.code == 2 ? "stopKVRS" : "restartKVRS";
        const std::string sentRecord = c.code == 2 ? "Sent stop command to the KVRS" : "Sent restart command to the KVRS";
        const auto records = log.records();
        std::vector<managertest::Record> ours;
        std::copy_if(records.begin(), records.end(), std::back_inserter(ours), [&](const managertest::Record &r) {
            return r.message == c.record || r.message == sentRecord;
        });
        // This command's two, in this order (the earlier commands' "Sent"
        // records come before them).
        ASSERT_GE(ours.size(), 2u) << log.text();
        const managertest::Record &sent = ours[ours.size() - 2];
        const managertest::Record &outcome = ours.back();
        EXPECT_EQ(sent.message, sentRecord) << log.text();
        EXPECT_EQ(sent.level, "DEBUG");
        EXPECT_EQ(sent.function, operation);
        EXPECT_EQ(outcome.message, c.record) << log.text();
        EXPECT_EQ(outcome.level, c.level);
        EXPECT_EQ(outcome.function, operation);
        EXPECT_EQ(log.withMessage(c.record).size(), 1u) << log.text();
    }
}

// A command goes on until it is answered: the request again while no check
// comes, and a check of another request (another code, another id, or one
// this manager never sent) is never echoed.
TEST_F(IpcCommunicatorRig, ACommandIsRepeatedUntilAnsweredAndOnlyItsOwnCheckIsEchoed)
{
    RawUdpPeer service(kvrsPort);
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    communicator.stopKVRS();
    const auto first = readRequest(service);
    ASSERT_TRUE(first);
    // Unanswered, it comes again, the same bytes.
    const auto again = readRequest(service);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, first->name);
    EXPECT_EQ(again->payload, first->payload);

    const std::string value = "fedcba9876543210";
    auto checkOf = [&](const std::string &name, const std::string &payload) {
        return lengthField(name.size()) + name + lengthField(payload.size()) + payload + lengthField(value.size()) +
               value;
    };
    const std::string otherId = std::string(1, '\x02') + std::string(16, 'q');
    const std::string otherCode = std::string(1, '\x03') + first->payload.substr(1);
    for (const std::string &check : {checkOf("KVRS_STATE_CHANGED", otherId), checkOf("KVRS_STATE_CHANGED", otherCode),
                                     checkOf("ROOM_MANAGER_SHOW", first->payload)})
        ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("IPC_REQUEST_CHECK", check)));
    // Its own check, sent last, is the first thing echoed.
    const std::string own = checkOf("KVRS_STATE_CHANGED", first->payload);
    ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("IPC_REQUEST_CHECK", own)));
    for (;;) {
        const auto next = readRequest(service);
        ASSERT_TRUE(next);
        if (next->name == "KVRS_STATE_CHANGED")
            continue;
        EXPECT_EQ(next->name, "IPC_REQUEST_CONFIRMED");
        EXPECT_EQ(next->payload, own);
        break;
    }
    ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("KVRS_COMMAND_TAKEN", lengthField(17) + first->payload +
                                                                                    lengthField(1) + std::string(1, '\0'))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return communicator.commandsUnderWay() == 0; }));
    EXPECT_EQ(log.withMessage("The KVRS carried out the stop command").size(), 1u) << log.text();
}

// The GUI's commands do not wait on the caller's thread: with the service
// frozen they are still under way when the call returns; the command line's
// wait (and get the answer once the service goes on).
TEST_F(IpcCommunicatorRig, TheGuisCommandsNeverWaitForTheService)
{
    servicetest::ServiceStation station;
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    {
        testsupport::Frozen frozen(station.hostPid());
        ASSERT_TRUE(frozen.stopped);
        communicator.restartKVRS();
        communicator.stopKVRS();
        // Both returned while nothing could answer them.
        EXPECT_EQ(communicator.commandsUnderWay(), 2u);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return communicator.commandsUnderWay() == 0; }, 60s));
    EXPECT_EQ(station.waitHostExit(60s), 0) << station.log();
    EXPECT_EQ(log.withMessage("The KVRS carried out the restart command").size(), 1u) << log.text();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 1u) << station.log();
}

// The manager's stop and restart, sent as it sends them (from its listener's
// socket, kept until the service's answer), are carried out by the room
// service (its object run by the service host beside stand-ins).
TEST_F(IpcCommunicatorRig, StopAndRestartAreCarriedOutByTheRoomService)
{
    servicetest::ServiceStation station;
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
    EXPECT_EQ(log.withMessage("The KVRS carried out the restart command").size(), 1u) << log.text();
    EXPECT_EQ(log.withMessage("The KVRS carried out the stop command").size(), 1u) << log.text();
    EXPECT_EQ(log.text().find("Received unexpected ipc message"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("did not answer"), std::string::npos) << log.text();
}

// A manager that leaves right after its command (the command line's --stop)
// keeps its socket until the service has confirmed the command, also while the
// service is still carrying out a restart: the test holds the restart's stop
// of SleepMode until the command waits behind it.
TEST_F(IpcCommunicatorRig, ACommandIsReadBeforeTheManagerLeaves)
{
    servicetest::ServiceStation station;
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
            // The listener reads and confirms it while the restart goes on.
            testsupport::waitUntil(
                [&] { return station.countInLog("Queued a confirmed room service command: code=") > 0; });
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
    const std::string text = "Could not stop the KVRS: Could not send the KVRS command: Port: 12345 is not available";
    // The command line's, on its own thread; the GUI's, on the command thread:
    // both under the operation's name, and nothing said sent.
    const struct {
        ZR_IpcCommunicator::Wait wait;
        const char *caller;
    } cases[] = {{ZR_IpcCommunicator::Wait::forAnswer, "command line"}, {ZR_IpcCommunicator::Wait::no, "GUI"}};
    std::size_t count = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caller);
        communicator.stopKVRS(c.wait);
        ++count;
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.withMessage(text).size() >= count; })) << log.text();
        const auto records = log.withMessage(text);
        ASSERT_EQ(records.size(), count) << log.text();
        EXPECT_EQ(records.back().level, "ERROR");
        EXPECT_EQ(records.back().function, "stopKVRS");
    }
    EXPECT_TRUE(log.withMessage("Sent stop command to the KVRS").empty()) << log.text();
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
    std::string earlierId;
    for (const auto &c : cases) {
        std::optional<RawUdpPeer> holder;
        if (c.hold6789)
            holder.emplace(6789);
        auto sent = std::async(std::launch::async, [&] { return communicator.sendShowRoomManager(); });
        const std::optional<ReadRequest> request = readRequestAfter(primary, earlierId);
        ASSERT_TRUE(request);
        earlierId = request->payload;
        EXPECT_EQ(request->name, "ROOM_MANAGER_SHOW");
        EXPECT_EQ(request->payload.size(), 16u); // the request id alone
        EXPECT_EQ(request->bytes, 33u + 16u);
        EXPECT_EQ(request->from, c.expected);
        // The primary can still see whose socket sent it, until it answers
        // (a while without an answer changes nothing).
        EXPECT_EQ(IpcChannel::portHolder(request->from), IpcChannel::PortHolder::Station);
        EXPECT_EQ(sent.wait_for(500ms), std::future_status::timeout);
        EXPECT_EQ(IpcChannel::portHolder(request->from), IpcChannel::PortHolder::Station);
        ASSERT_TRUE(checkAndAnswer(primary, *request, "ROOM_MANAGER_SHOWN", ""));
        EXPECT_FALSE(sent.get());
        EXPECT_FALSE(IpcChannel::isPortBusy(request->from));
    }
    EXPECT_EQ(log.text().find("did not answer the request to show its window"), std::string::npos) << log.text();
}

TEST_F(IpcCommunicatorRig, ShowRequestWithoutPrimaryFails)
{
    ZR_IpcCommunicator communicator(settingsManager);
    EXPECT_EQ(communicator.sendShowRoomManager(), std::optional<std::string>("Port: 12348 is not available"));
}

TEST_F(IpcCommunicatorRig, ReceivedMessagesBecomeSignalsOnTheListenerThread)
{
    testsupport::StandInRoom room;
    recordDaemon(room.daemon());
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer service(kvrsPort);
    RawUdpPeer otherManager;

    ASSERT_TRUE(testsupport::sendConfirmed(otherManager, managerPort,
                                           {"ROOM_MANAGER_SHOW", "ignored payload", "ROOM_MANAGER_SHOWN"}));
    ASSERT_TRUE(recorder.waitFor(1));
    ASSERT_TRUE(testsupport::sendConfirmed(service, managerPort, {"ROOM_MANAGER_CLOSE", "x", "ROOM_MANAGER_CLOSING"}));
    ASSERT_TRUE(recorder.waitFor(2));
    ASSERT_TRUE(room.send(frameDatagram("ROOM_URL_CHANGED", urlPayload("https://room.example:8443/j?id=7#x") + "tail")));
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
    testsupport::StandInRoom room;
    recordDaemon(room.daemon());
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());

    // Each is followed by an address from the room's same socket: once its
    // signal comes, the message before it has been handled.
    const std::vector<std::string> ignored = {
        frameDatagram("ROOM_MANAGER_CLOSE", ""),                                  // not from the service's port
        frameDatagram("ROOM_URL_CHANGED", lengthField(50) + "short"),              // payload shorter than announced
        frameDatagram("ROOM_URL_CHANGED", urlPayload("")),                         // no address
        frameDatagram("ROOM_URL_CHANGED", urlPayload("https://user:secret@room.example/")),
        frameDatagram("ROOM_URL_CHANGED", urlPayload("file:///etc/passwd")),
        frameDatagram("ROOM_MANAGER_SHOWS", ""),                                  // unknown name
        frameDatagram("ROOM_MANAGER_SHOW", ""),                                   // the room does not confirm it
    };
    std::vector<std::string> expected;
    for (const std::string &datagram : ignored) {
        const std::string mark = "http://127.0.0.1/mark-" + std::to_string(expected.size());
        ASSERT_TRUE(room.send(datagram));
        ASSERT_TRUE(room.send(frameDatagram("ROOM_URL_CHANGED", urlPayload(mark))));
        expected.push_back("url:" + mark);
        ASSERT_TRUE(recorder.waitFor(expected.size())) << log.text();
    }
    EXPECT_EQ(recorder.all(), expected);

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

// The room's address counts only from a socket that the room the service
// started holds: not from another program of this user's, kept socket or
// not, nor from the room once the service recorded in the file is another.
TEST_F(IpcCommunicatorRig, TheRoomUrlIsTakenOnlyFromTheRoomTheServiceStarted)
{
    testsupport::StandInRoom room;
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    const auto url = [](const std::string &which) {
        return frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/" + which));
    };
    // Not the room's daemon in the file: the room is nobody's.
    recordDaemon(getpid());
    ASSERT_TRUE(room.send(url("no-daemon")));
    RawUdpPeer own;
    ASSERT_TRUE(own.sendTo(managerPort, url("this-process")));
    {
        testsupport::StandInRoom otherStation("mng", "send-from 12400\n");
        ASSERT_TRUE(otherStation.send(url("another-daemons-room")));
    }
    recordDaemon(room.daemon());
    ASSERT_TRUE(own.sendTo(managerPort, url("this-process-again")));
    ASSERT_TRUE(room.send(url("room")));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"url:http://127.0.0.1/room"});
    // Each refusal says why: first no service at the recorded id, then a port
    // the kernel hands out by itself (this process's socket got it so).
    const std::string refused = "Ignored a room url: not the room application's socket from 127.0.0.1:" +
                                std::to_string(own.port()) + ": ";
    const std::string ownPort = std::to_string(own.port());
    for (const std::string &why :
         {std::string("no room service runs under the process id the settings file holds (KVRSpid)"),
          "port " + ownPort + " lies in the kernel's ephemeral port range 32768-60999 (net.ipv4.ip_local_port_range) "
          "and is not reserved, so the kernel may hand it to another socket: the room must bind its port (roomPort) or "
          "any fixed port outside that range"}) {
        const auto found = log.withMessage(refused + why);
        ASSERT_EQ(found.size(), 1u) << log.text();
        EXPECT_EQ(found[0].level, "WARNING");
    }
}

// The room's socket counts only while the room's processes alone hold it:
// with a copy of it in another process (this one), the room's own datagram
// is not taken; once the copy is closed, it is.
TEST_F(IpcCommunicatorRig, TheRoomsSocketHeldByAnotherProcessTooIsNotTheRooms)
{
    constexpr std::uint16_t roomPort = 12346;
    testsupport::StandInRoom room("mng", "send-from 12346\n");
    recordDaemon(room.daemon());
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    const auto url = [](const std::string &which) {
        return frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/" + which));
    };
    testsupport::BorrowedSocket copy(room.room(), roomPort);
    ASSERT_TRUE(room.send(url("shared")));
    ASSERT_TRUE(copy.sendTo(managerPort, url("shared-copy")));
    // Each is judged before the own show behind it is answered.
    RawUdpPeer own;
    ASSERT_TRUE(testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    copy.close();
    ASSERT_TRUE(room.send(url("room")));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "url:http://127.0.0.1/room"}));
    EXPECT_EQ(log.withMessage("Ignored a room url: not the room application's socket from 127.0.0.1:12346: a socket "
                              "at port 12346 is held by another process, or by none")
                  .size(),
              2u)
        << log.text();
}

// Another account (and a program of this user's) binds the room's port while
// no room runs, sends the room's address and closes; the manager reads them
// only once a new room has been started and bound that port, when its socket
// is the one there. They came before that room's start: never taken. The
// room's own address, sent after, is.
TEST_F(IpcCommunicatorRig, WhatWasQueuedFromTheRoomsPortBeforeTheRoomStartedIsNeverTaken)
{
    constexpr std::uint16_t roomPort = 12346;
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    FirstShowHold held(communicator);
    ASSERT_FALSE(communicator.start());
    held.hold();
    const auto url = [](const std::string &which) {
        return frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/" + which));
    };
    strangerToManager("127.0.0.1", roomPort, url("stranger"), false);
    {
        RawUdpPeer before(roomPort);
        ASSERT_TRUE(before.sendTo(managerPort, url("own-before")));
    }
    testsupport::StandInRoom room("mng", "send-from 12346\n");
    recordDaemon(room.daemon());
    ASSERT_TRUE(room.send(url("room")));
    held.release();
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "url:http://127.0.0.1/room"}));
    EXPECT_EQ(log.withMessage("Ignored a room url: not the room application's socket from 127.0.0.1:12346: it came "
                              "before the room application's start")
                  .size(),
              2u)
        << log.text();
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
    ASSERT_TRUE(testsupport::sendConfirmed(service, managerPort, {"ROOM_MANAGER_CLOSE", "", "ROOM_MANAGER_CLOSING"}));
    ASSERT_TRUE(recorder.waitFor(1));
    // Handled before the service's: the close from the old port was not even
    // checked.
    EXPECT_FALSE(oldServicePort.receive(0ms));
    ASSERT_TRUE(testsupport::sendConfirmed(oldServicePort, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"close", "show"}));
}

// The service's port changes while the manager runs (the service starts
// again at another port and records it): the manager, which has read the old
// port for an earlier close, takes the close request of the service at the
// new port, and a close from the old port is not even checked any more.
TEST_F(IpcCommunicatorRig, TheServicesCloseIsTakenFromTheNewPortAfterThePortChanged)
{
    // It writes the default settings file.
    servicetest::ServiceStation station;
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    {
        testsupport::StandInService before(kvrsPort);
        ASSERT_TRUE(before.closeManager(managerPort));
    }
    ASSERT_TRUE(recorder.waitFor(1));

    constexpr std::uint16_t newPort = 23000;
    ASSERT_FALSE(UpdateSettings(settingsPath, [](auto &room, auto &) { room.kvrsPort = newPort; }));
    station.startHost();
    ASSERT_TRUE(station.waitLog("Started ipc channel: port=" + std::to_string(newPort)))
        << station.log() << station.hostOutput();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    RawUdpPeer oldPort(kvrsPort);
    ASSERT_TRUE(oldPort.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", std::string(16, 'o'))));
    // The service's stop closes the manager first.
    communicator.stopKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    EXPECT_EQ(station.waitHostExit(60s), 0) << station.log();
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"close", "close"})) << station.log() << log.text();
    EXPECT_EQ(station.countInLog("did not answer the close request"), 0u) << station.log();
    // Handled before the service's: the close from the old port was not checked.
    EXPECT_FALSE(oldPort.receive(0ms));
}

TEST_F(IpcCommunicatorRig, ForeignUserIsNotHeard)
{
    testsupport::StandInRoom room;
    recordDaemon(room.daemon());
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    // The stranger keeps its socket until the datagram after its own has been
    // handled: its socket is there when its datagram is judged.
    const auto stranger = strangerToManager("127.0.0.1", 0, frameDatagram("ROOM_MANAGER_SHOW", ""), true);
    ASSERT_TRUE(room.send(frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/"))));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"url:http://127.0.0.1/"});
    EXPECT_NE(log.text().find("the sending socket belongs to uid 65534"), std::string::npos) << log.text();
}

TEST_F(IpcCommunicatorRig, FloodsOfAnotherUserLeaveTheLogSmall)
{
    testsupport::StandInRoom room;
    recordDaemon(room.daemon());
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
        return room.send(frameDatagram("ROOM_URL_CHANGED", urlPayload(mark))) &&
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
    ASSERT_TRUE(testsupport::sendConfirmed(peer, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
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
        for (bool keep : {false, true})
            kept.push_back(strangerToManager(send.ip, send.port, send.datagram, keep));

    // Handled in order: once this user's request is answered, the strangers'
    // datagrams before it have been handled too.
    RawUdpPeer own;
    ASSERT_TRUE(testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"show"});
    EXPECT_TRUE(log.withMessage("Received the room url = http://127.0.0.1:8999/stranger").empty()) << log.text();
}

TEST_F(IpcCommunicatorRig, AMessageWhoseSocketIsGoneNeitherGivesTheRoomUrlShowsTheWindowNorClosesTheManager)
{
    testsupport::StandInRoom room;
    recordDaemon(room.daemon());
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    // The first show holds the listener thread until the test lets it go, so
    // that the sockets after it are gone when their datagrams are looked at.
    FirstShowHold held(communicator);
    ASSERT_FALSE(communicator.start());
    held.hold();
    {
        RawUdpPeer gone;
        ASSERT_TRUE(gone.sendTo(managerPort, frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/gone"))));
        ASSERT_TRUE(gone.sendTo(managerPort, frameDatagram("ROOM_MANAGER_SHOW", "")));
    }
    // Another user's, gone as well: the service's port on another address.
    strangerToManager("127.0.0.2", kvrsPort, frameDatagram("ROOM_MANAGER_CLOSE", ""), false);
    strangerToManager("127.0.0.1", 0, frameDatagram("ROOM_MANAGER_SHOW", ""), false);
    {
        // A close from the service's own address whose socket is gone: it may
        // have been anybody's that held the port while the station was down.
        RawUdpPeer service(kvrsPort);
        ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", "")));
    }
    held.release();
    ASSERT_TRUE(room.send(frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1/kept"))));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "url:http://127.0.0.1/kept"}));
    EXPECT_TRUE(log.withMessage("Received the room url = http://127.0.0.1/gone").empty()) << log.text();
}

// While the station is down, another account binds the service's own address,
// sends the close and closes its socket, four times over; the listener reads
// each only once that socket is gone. The manager stays; the service's close,
// from the socket it keeps, still closes it.
TEST_F(IpcCommunicatorRig, ACloseFromTheServicesAddressWhoseSocketIsGoneNeverClosesTheManager)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    FirstShowHold held(communicator);
    ASSERT_FALSE(communicator.start());
    held.hold();
    for (int i = 0; i < 4; ++i)
        strangerToManager("127.0.0.1", kvrsPort, frameDatagram("ROOM_MANAGER_CLOSE", ""), false);
    held.release();
    RawUdpPeer own;
    ASSERT_TRUE(testsupport::sendConfirmed(own, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "show"}));
    EXPECT_EQ(log.withMessage("Ignored the close request: not the room service's socket 127.0.0.1:12345 from "
                              "127.0.0.1:12345")
                  .size(),
              4u)
        << log.text();

    RawUdpPeer service(kvrsPort);
    ASSERT_TRUE(testsupport::sendConfirmed(service, managerPort, {"ROOM_MANAGER_CLOSE", "", "ROOM_MANAGER_CLOSING"}));
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.all().back(), "close");
}

// The close counts only once the socket at the service's address has echoed
// the check the manager sent it: not while that socket leaves the check
// unanswered, nor when another socket of this user or another value echoes
// it, nor from another account that gives its datagrams the service's
// address (IP_PKTINFO) from 127.0.0.2 or a non-loopback address at the
// service's port, kept or closed at once: its check goes to the service's
// socket, which never sent that request. The service's own close, confirmed,
// still closes the manager.
TEST_F(IpcCommunicatorRig, ACloseCountsOnlyOnceTheServicesSocketEchoesItsCheck)
{
    ZR_IpcCommunicator communicator(settingsManager);
    SignalRecorder recorder(communicator);
    ASSERT_FALSE(communicator.start());
    RawUdpPeer service(kvrsPort);
    RawUdpPeer other;
    // The next check of a close that reaches the service's socket.
    auto nextCheck = [&]() -> std::optional<std::vector<std::string>> {
        for (;;) {
            const auto got = readRequest(service);
            if (!got)
                return std::nullopt;
            const auto fields = testsupport::lengthPrefixedFields(got->payload);
            if (got->name == "IPC_REQUEST_CHECK" && got->from == managerPort && fields && fields->size() == 3 &&
                (*fields)[0] == "ROOM_MANAGER_CLOSE")
                return fields;
        }
    };
    // Who echoes the check: nobody, another socket, or the service's socket
    // with the value changed.
    enum class Echo { nobody, anotherSocket, anotherValue };
    const struct {
        const char *what;
        const char *id;
        Echo echo;
    } cases[] = {
        {"unconfirmed", "id-unconfirmed..", Echo::nobody},
        {"echoed by another socket", "id-other-socket.", Echo::anotherSocket},
        {"echoed with another value", "id-other-value..", Echo::anotherValue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(service.sendTo(managerPort, frameDatagram("ROOM_MANAGER_CLOSE", c.id)));
        const auto check = nextCheck();
        ASSERT_TRUE(check);
        ASSERT_EQ((*check)[1], c.id);
        std::string value = (*check)[2];
        if (c.echo == Echo::anotherValue)
            value.back() = static_cast<char>(value.back() ^ 1);
        const std::string echo = frameDatagram(
            "IPC_REQUEST_CONFIRMED", lengthField(18) + "ROOM_MANAGER_CLOSE" + lengthField(16) + c.id +
                                         lengthField(value.size()) + value);
        if (c.echo != Echo::nobody) {
            ASSERT_TRUE((c.echo == Echo::anotherSocket ? other : service).sendTo(managerPort, echo));
        }
    }
    const std::string forged = frameDatagram("ROOM_MANAGER_CLOSE", "");
    ASSERT_TRUE(testsupport::addLoopbackAddress("192.0.2.10"));
    std::vector<std::unique_ptr<StrangerSocket>> kept;
    for (const char *ip : {"127.0.0.2", "192.0.2.10"})
        for (bool keep : {false, true}) {
            auto socket = std::make_unique<StrangerSocket>(managerPort, forged,
                                                           StrangerSocket::Binding{ip, kvrsPort, false, "127.0.0.1"},
                                                           keep);
            EXPECT_TRUE(socket->sent()) << ip;
            kept.push_back(std::move(socket));
        }
    // Handled in order: once this user's show is answered, what came before
    // it has been handled too.
    ASSERT_TRUE(testsupport::sendConfirmed(other, managerPort, {"ROOM_MANAGER_SHOW", "", "ROOM_MANAGER_SHOWN"}));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>{"show"});

    ASSERT_TRUE(testsupport::sendConfirmed(service, managerPort, {"ROOM_MANAGER_CLOSE", "", "ROOM_MANAGER_CLOSING"}));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "close"}));
}

// The ports of the station's other programs above the manager's (where the
// service lands when another account held its own port) are passed over,
// free or not, and their sockets are no manager.
TEST_F(IpcCommunicatorRig, AManagerPortHeldByAnotherUserIsNoManager)
{
    struct Case {
        const char *what;
        void (*settings)(settings::RoomManagerSettings &);
        bool ownAbove; // this user holds the port above the stranger's
        std::uint16_t expectedPort;
        bool primary;
        std::uint16_t stored;
    };
    const auto defaults = [](settings::RoomManagerSettings &) {};
    const auto serviceAbove = [](settings::RoomManagerSettings &room) { room.kvrsPort = managerPort + 1; };
    const auto roomAndSleepModeAbove = [](settings::RoomManagerSettings &room) {
        room.roomPort = managerPort + 1;
        room.scrSaverPort = managerPort + 2;
    };
    const Case cases[] = {
        {"stranger only", defaults, false, managerPort + 1, true, managerPort + 1},
        {"a manager of this user above it", defaults, true, managerPort + 2, false, managerPort},
        {"the service above it", serviceAbove, true, managerPort + 2, true, managerPort + 2},
        {"the service's port above it, no service there", serviceAbove, false, managerPort + 2, true,
         managerPort + 2},
        {"the room's and SleepMode's ports above it", roomAndSleepModeAbove, false, managerPort + 3, true,
         managerPort + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(c.settings);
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
    // The command line's command fails to send; the GUI's is not taken any more.
    communicator.stopKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    communicator.stopKVRS();
    bool found = false;
    for (const auto &r : log.records())
        found |= r.message.rfind("Could not stop the KVRS: Could not send the KVRS command: syscall sendto failed: ", 0) == 0;
    EXPECT_TRUE(found) << log.text();
    EXPECT_EQ(log.withMessage("Did not send the stop command: the room manager is leaving").size(), 1u) << log.text();
    EXPECT_EQ(communicator.commandsUnderWay(), 0u);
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

// Another account binds the port a second instance sends from (6789 and the
// next), sends a room address and a show request to the primary from each
// bind and closes at once, over and over, while second instances hand their
// show requests over: what it left queued and the primary reads after a
// second instance bound that port is never taken. Each second instance's own
// request is.
TEST_F(IpcCommunicatorRig, WhatAnotherUserQueuedFromTheSecondInstancesPortIsNeverTaken)
{
    ZR_IpcCommunicator primary(settingsManager);
    SignalRecorder recorder(primary);
    ASSERT_FALSE(primary.start());
    testsupport::PortToggler urls(ZR_IpcCommunicator::showSenderPort, 2, 0us, 20us, managerPort,
                                  frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1:8999/stranger")));
    testsupport::PortToggler shows(ZR_IpcCommunicator::showSenderPort, 2, 0us, 20us, managerPort,
                                   frameDatagram("ROOM_MANAGER_SHOW", ""));
    ASSERT_TRUE(urls.waitRunning());
    ASSERT_TRUE(shows.waitRunning());
    constexpr std::size_t rounds = 60;
    for (std::size_t round = 1; round <= rounds; ++round) {
        ZR_IpcCommunicator second(settingsManager);
        ASSERT_FALSE(second.sendShowRoomManager()) << round;
        ASSERT_TRUE(recorder.waitFor(round));
    }
    urls.stop();
    shows.stop();
    ASSERT_GT(urls.sent() + shows.sent(), 0u);
    // Everything queued has been read: once this user's own request is
    // answered, the datagrams before it have been handled.
    ASSERT_TRUE(testsupport::waitForEmptyReceiveQueue(managerPort));
    {
        ZR_IpcCommunicator second(settingsManager);
        ASSERT_FALSE(second.sendShowRoomManager());
    }
    ASSERT_TRUE(recorder.waitFor(rounds + 1));
    EXPECT_EQ(recorder.all(), std::vector<std::string>(rounds + 1, "show")) << log.text();
}

// Three other-account floods keep the service's receive queue full while the
// manager sends its commands the way it sends them: each is carried out or
// answered as dropped (a restart read while one runs); none goes unanswered.
// The flooders run at the test's own priority, as another account's would run
// beside the service: each of their sockets' ends is reported to the
// service's watch without pause as well.
TEST_F(IpcCommunicatorRig, CommandsGetThroughAFloodedQueueAndTheLogSaysWhatTheServiceDid)
{
    servicetest::ServiceStation station;
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ZR_IpcCommunicator communicator(settingsManager);
    ASSERT_FALSE(communicator.start());
    const std::string junk = frameDatagram("JUNK", std::string(400, 'j'));
    std::vector<std::unique_ptr<testsupport::PortToggler>> flooders;
    for (std::uint16_t base : {30000, 30100, 30200})
        flooders.push_back(std::make_unique<testsupport::PortToggler>(base, 4, 0us, 0us, kvrsPort, junk,
                                                                      testsupport::PortToggler::Priority::tests));
    for (const auto &flooder : flooders)
        ASSERT_TRUE(flooder->waitRunning());
    ASSERT_TRUE(testsupport::waitUntil([] { return testsupport::udpReceiveQueue(kvrsPort) > 0; }));
    constexpr std::size_t commands = 10;
    for (std::size_t i = 0; i < commands; ++i)
        communicator.restartKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    flooders.clear();
    const std::size_t carried = log.withMessage("The KVRS carried out the restart command").size();
    const std::size_t dropped =
        log.withMessage("The KVRS dropped the restart command: a start, stop or restart was already under way").size();
    EXPECT_EQ(carried + dropped, commands) << log.text();
    EXPECT_GE(carried, 1u);
    EXPECT_EQ(log.text().find("did not answer"), std::string::npos) << log.text();
    // Each restart carried out is one round of the station's states.
    const std::vector<std::string> states = station.states();
    EXPECT_EQ(static_cast<std::size_t>(std::count(states.begin(), states.end(), "InProcessRestarting")), carried)
        << station.log();
    communicator.stopKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    EXPECT_EQ(station.waitHostExit(60s), 0) << station.log();
}

// The moment that matters, made certain: another account binds the manager's
// port while it is free, sends a stop to the service and closes; the service
// reads it only after the manager has bound that port. The stop comes from a
// socket that did not send it: the manager never confirms it, and the
// manager's own restart, behind it in the queue, is carried out.
TEST_F(IpcCommunicatorRig, AStopQueuedBeforeTheManagerBoundItsPortIsNeverCarriedOut)
{
    servicetest::ServiceStation station;
    station.startHost();
    ASSERT_TRUE(station.waitLog("newState=Started")) << station.log() << station.hostOutput();
    ZR_IpcCommunicator communicator(settingsManager);
    {
        testsupport::Frozen frozen(station.hostPid());
        ASSERT_TRUE(frozen.stopped);
        StrangerSocket stranger(kvrsPort, frameDatagram("KVRS_STATE_CHANGED", std::string(1, '\x02')),
                                StrangerSocket::Binding{"127.0.0.1", managerPort}, false);
        ASSERT_TRUE(stranger.sent());
        ASSERT_FALSE(communicator.start());
        ASSERT_EQ(communicator.getListenerPort(), managerPort);
    }
    communicator.restartKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    EXPECT_EQ(log.withMessage("The KVRS carried out the restart command").size(), 1u) << log.text();
    ASSERT_TRUE(station.waitStates(5)) << station.log();
    const std::vector<std::string> states = station.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "InProcessStopping"), 0) << station.log();
    EXPECT_EQ(station.countInLog("Received ipc command: cmd=stop"), 0u) << station.log();
    communicator.stopKVRS(ZR_IpcCommunicator::Wait::forAnswer);
    EXPECT_EQ(station.waitHostExit(60s), 0) << station.log();
}

// The same for a second instance's port: a room address and a show request
// that another account queued from 6789 while the primary was busy, read once
// a second instance has bound 6789, are never taken; the second instance's
// own request is.
TEST_F(IpcCommunicatorRig, WhatAnotherUserQueuedBeforeASecondInstanceBoundItsPortIsNeverTaken)
{
    ZR_IpcCommunicator primary(settingsManager);
    SignalRecorder recorder(primary);
    // The first show holds the primary's listener until the test lets it go.
    FirstShowHold held(primary);
    ASSERT_FALSE(primary.start());
    held.hold();
    for (const std::string &datagram : {frameDatagram("ROOM_URL_CHANGED", urlPayload("http://127.0.0.1:8999/stranger")),
                                        frameDatagram("ROOM_MANAGER_SHOW", "")}) {
        StrangerSocket stranger(managerPort, datagram,
                                StrangerSocket::Binding{"127.0.0.1", ZR_IpcCommunicator::showSenderPort}, false);
        ASSERT_TRUE(stranger.sent());
    }
    const std::uint64_t queued = testsupport::udpReceiveQueue(managerPort);
    std::optional<ZR_IpcCommunicator::Result> secondSent;
    testsupport::JoinedThread second(
        [&] {
            ZR_IpcCommunicator instance(settingsManager);
            secondSent = instance.sendShowRoomManager();
        },
        [&] {});
    // The second instance's request waits in the queue behind the stranger's.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpReceiveQueue(managerPort) > queued; }));
    held.release();
    second.join();
    ASSERT_TRUE(secondSent.has_value());
    EXPECT_FALSE(*secondSent);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.all(), (std::vector<std::string>{"show", "show"})) << log.text();
    EXPECT_TRUE(log.withMessage("Received the room url = http://127.0.0.1:8999/stranger").empty()) << log.text();
}
