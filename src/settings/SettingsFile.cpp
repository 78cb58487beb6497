#include "settings/SettingsFile.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/log/Logger.h"
#include "settings/JsonGetters.h"
#include "settings/JsonToString.h"

namespace fs = std::filesystem;
using settings::RoomManagerSettings;
using settings::WebManagerSettings;

namespace {

constexpr const char *settingsFolder = "/opt/kestrova/room/var/lib/KestrovaRoomService/";
constexpr const char *settingsFileName = "settings.json";
constexpr const char *brokenSuffix = ".broken";

constexpr const char *readErrorText = "Could not read settings from file atomically by path=";
constexpr const char *writeErrorText = "Could not write to file settings atomically, file=";
constexpr const char *parseErrorText = "Could not parse JSON from settings file because";

constexpr std::array<const char *, 7> weekDays = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// A non-empty text that is not a settings document.
class ParseError : public std::runtime_error {
public:
    ParseError() : std::runtime_error(parseErrorText) {}
};

std::runtime_error readError(const fs::path &file)
{
    return std::runtime_error(readErrorText + file.string());
}

std::runtime_error writeError(const fs::path &file)
{
    return std::runtime_error(writeErrorText + file.string());
}

int retryOnInterrupt(const std::function<int()> &call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The settings file opened and locked exclusively (flock) for as long as the
// object lives. Since a write puts a new file in place of the old one, a
// descriptor that was opened before that and got the lock afterwards names the
// old file: it is then opened and locked again.
class LockedFile {
public:
    LockedFile(const fs::path &file, int flags)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // Non-blocking: a FIFO at the path must not hold the open up.
            fd = retryOnInterrupt([&] { return ::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
            if (fd < 0)
                return;
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                LOG_ERROR("The settings file is not a regular file: " + file.string());
                ::close(fd);
                fd = -1;
                return;
            }
            if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) == 0) {
                struct stat current {};
                if (::fstat(fd, &status) == 0 && ::stat(file.c_str(), &current) == 0) {
                    if (current.st_dev == status.st_dev && current.st_ino == status.st_ino) {
                        locked = true;
                        return;
                    }
                    ::close(fd); // replaced meanwhile: lock the new one
                    fd = -1;
                    continue;
                }
                ::flock(fd, LOCK_UN);
            }
            ::close(fd);
            fd = -1;
            return;
        }
    }

    ~LockedFile()
    {
        if (fd >= 0) {
            if (locked)
                ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }

    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    bool ok() const { return locked; }
    int descriptor() const { return fd; }
    const struct stat &fileStatus() const { return status; }

private:
    int fd = -1;
    bool locked = false;
    struct stat status {};
};

// What the locked file holds. complete is false when the file was locked but
// could not be read to its end (its content is then unknown); content is
// empty whenever it is false.
struct FileContent {
    bool complete = false;
    std::string content;
};

FileContent readAll(int fd)
{
    FileContent result;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return result;
    std::string content(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size())
            content.resize(content.size() * 2);
        const ssize_t n = ::pread(fd, &content[done], content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return result;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    result.complete = true;
    result.content = std::move(content);
    return result;
}

FileContent readContent(const LockedFile &lock)
{
    return lock.ok() ? readAll(lock.descriptor()) : FileContent{};
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Gives the new file the mode and, as far as we may, the owner of the old one,
// then writes the text and flushes it to disk.
bool fillNewFile(int fd, const std::string &text, const struct stat &like)
{
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
        const int ignored = ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
        (void)ignored;
    }
    return ::fchmod(fd, like.st_mode & 07777) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, 'x');
    for (char &c : suffix)
        c = letters[pick(engine)];
    return suffix;
}

// Gives the unnamed file a temporary name in the folder; "" when that fails.
std::string linkUnnamedFile(int fd, const std::string &prefix)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return name;
        if (errno != EEXIST
            && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// A complete new file with the text, under a temporary name in the folder; ""
// when it cannot be made. Written unnamed where the file system allows, so a
// process killed meanwhile leaves nothing behind.
std::string makeNewFile(const fs::path &folder, const std::string &prefix, const std::string &text,
                        const struct stat &like, bool &cannotCreate)
{
    cannotCreate = false;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A write that fails here (full disk, size limit) would fail the same
        // way under a name; only a failed link is worth the named way.
        const bool filled = fillNewFile(fd, text, like);
        const std::string name = filled ? linkUnnamedFile(fd, prefix) : std::string();
        ::close(fd);
        if (!filled || !name.empty())
            return name;
    }
    std::string name = prefix + "XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            cannotCreate = true;
        return {};
    }
    const bool ok = fillNewFile(fd, text, like);
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// Puts a file with the text at target: a complete new file in the same folder,
// flushed, with the mode and (as far as allowed) the owner in like, renamed
// over target. Either the old or the new content is at target at every
// moment; false leaves target as it was. folderClosed tells that no new file
// may be made in the folder (no write permission there).
bool replaceFile(const fs::path &target, const std::string &text, const struct stat &like, bool *folderClosed = nullptr)
{
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    const std::string prefix = (folder / ("." + target.filename().string() + ".")).string();
    bool cannotCreate = false;
    const std::string temporary = makeNewFile(folder, prefix, text, like, cannotCreate);
    if (folderClosed)
        *folderClosed = cannotCreate;
    if (temporary.empty())
        return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

// A symbolic link at the settings path is followed for writing only when root
// or the writing user owns it (the kernel's rule for links in shared folders):
// otherwise anyone who may place a link there could make us overwrite any file
// we may write.
bool mayWriteThrough(const fs::path &file, bool &isLink)
{
    struct stat st {};
    isLink = ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return !isLink || st.st_uid == 0 || st.st_uid == ::geteuid();
}

void logRefusedLink(const fs::path &file)
{
    LOG_ERROR("Refused to write the settings through the symbolic link " + file.string() +
              ": it belongs to another user than root or us");
}

// The file that a write replaces: the target of a symbolic link, so that the
// link stays in place.
fs::path replacementTarget(const fs::path &file)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        fs::path resolved = fs::canonical(file, ec);
        if (!ec)
            return resolved;
    }
    return file;
}

void writeAllAt(int fd, const std::string &text, bool &ok)
{
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
}

// Without a new file in the folder, the locked file itself is rewritten: the
// text over the old bytes, then cut to its length and flushed. A write that
// fails puts the old bytes back, so a failure we can see never leaves the file
// empty or mixed.
bool rewriteInPlace(const LockedFile &lock, const fs::path &target, const std::string &text)
{
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        LOG_WARNING("No new file can be made beside " + target.string() +
                    " (the folder is not writable); the settings are rewritten in place");
    const int fd =
        retryOnInterrupt([&] { return ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0)
        return false;
    struct stat st {};
    const struct stat &locked = lock.fileStatus();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != locked.st_dev || st.st_ino != locked.st_ino) {
        ::close(fd);
        return false;
    }
    const FileContent old = readAll(fd);
    if (!old.complete) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    writeAllAt(fd, text, ok);
    ok = ok && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        bool restored = true;
        writeAllAt(fd, old.content, restored);
        if (restored && ::ftruncate(fd, static_cast<off_t>(old.content.size())) == 0)
            ::fsync(fd);
    }
    ::close(fd);
    return ok;
}

// Writes the text over the locked file. Throws the writer's error.
void writeLocked(const LockedFile &lock, const fs::path &file, const std::string &text)
{
    if (!lock.ok())
        throw writeError(file);
    bool isLink = false;
    if (!mayWriteThrough(file, isLink)) {
        logRefusedLink(file);
        throw writeError(file);
    }
    // The file must be writable for us, as if it were rewritten in place.
    const int writable = retryOnInterrupt(
        [&] { return ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (writable < 0)
        throw writeError(file);
    ::close(writable);
    const fs::path target = replacementTarget(file);
    bool folderClosed = false;
    if (replaceFile(target, text, lock.fileStatus(), &folderClosed))
        return;
    if (!folderClosed || !rewriteInPlace(lock, target, text))
        throw writeError(file);
}

// Keeps the bytes of a broken file beside it before it is repaired: a new file
// of the writing user that only that user can read (the bytes may be anyone's).
void keepBrokenContent(const fs::path &file, const std::string &content)
{
    const fs::path backup = file.string() + brokenSuffix;
    struct stat own {};
    own.st_uid = ::geteuid();
    own.st_gid = ::getegid();
    own.st_mode = S_IFREG | 0600;
    if (!replaceFile(backup, content, own))
        throw writeError(backup);
}

// --- reader ----------------------------------------------------------------

void readSchedule(const rapidjson::Value &value, std::vector<bool> &schedule)
{
    if (!value.IsObject())
        return;
    std::vector<bool> days;
    for (const auto &member : value.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        // ASCII only, whatever the locale (a Turkish one turns 'i' elsewhere).
        for (char &c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (name.size() != 3)
            continue;
        for (const char *day : weekDays) {
            if (name == day) {
                days.push_back(member.value.IsTrue());
                break;
            }
        }
    }
    if (days.size() == weekDays.size())
        schedule = std::move(days);
}

void assignInt32(const rapidjson::Value &value, std::int32_t &field)
{
    const auto result = GetJsonInt32(value);
    if (result.ok)
        field = result.value;
}

void assignPort(const rapidjson::Value &value, std::uint16_t &field)
{
    if (value.IsUint() && value.GetUint() <= 65535u)
        field = static_cast<std::uint16_t>(value.GetUint());
}

void assignBool(const rapidjson::Value &value, bool &field)
{
    const auto result = GetJsonBool(value);
    if (result.ok)
        field = result.value;
}

// Minutes of the older key, as seconds; skipped when they do not fit.
void assignLegacyMinutes(const rapidjson::Value &value, std::int32_t &seconds)
{
    const auto minutes = GetJsonInt32(value);
    if (!minutes.ok)
        return;
    const std::int64_t result = static_cast<std::int64_t>(minutes.value) * 60;
    if (result >= INT32_MIN && result <= INT32_MAX)
        seconds = static_cast<std::int32_t>(result);
}

// How a value of each kind of the settings schema is taken into its field: an
// acceptable value is stored, any other leaves the field as it was.
namespace schema = settings::schema;
void readValue(schema::Int32, const rapidjson::Value &v, std::int32_t &field) { assignInt32(v, field); }
void readValue(schema::Port, const rapidjson::Value &v, std::uint16_t &field) { assignPort(v, field); }
void readValue(schema::Bool, const rapidjson::Value &v, bool &field) { assignBool(v, field); }
void readValue(schema::String, const rapidjson::Value &v, std::string &field) { AssignJsonString(v, field); }
void readValue(schema::MonitorId, const rapidjson::Value &v, std::string &field) { AssignMonitorId(v, field); }
void readValue(schema::Schedule, const rapidjson::Value &v, std::vector<bool> &field) { readSchedule(v, field); }
void readValue(schema::LegacyMinutes, const rapidjson::Value &v, std::int32_t &field)
{
    assignLegacyMinutes(v, field);
}

using MemberReader = void (*)(const rapidjson::Value &, RoomManagerSettings &, WebManagerSettings &);

struct KnownMember {
    std::string_view key;
    MemberReader read;
};

#define KESTROVA_SETTINGS_READER_ROW(record, kind, key, field, def, necessary, position)           \
    {key, [](const rapidjson::Value &v, [[maybe_unused]] RoomManagerSettings &room,                 \
             [[maybe_unused]] WebManagerSettings &web) {                                           \
         readValue(schema::kind{}, v, KESTROVA_SETTINGS_RECORD(record, room, web).field);          \
     }},

// The keys the reader knows (every row of the schema), each with what it does
// with an acceptable value.
const KnownMember knownMembers[] = {KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_READER_ROW)};
#undef KESTROVA_SETTINGS_READER_ROW

// The member walk failed on content that parsed: the content is as suspect
// as unparsable content.
class WalkError : public std::runtime_error {
public:
    explicit WalkError(const std::string &what) : std::runtime_error(what) {}
};

// Parses the content and stores every acceptable member. Throws (before any
// field is touched) when the content is empty or not a JSON object, or when
// the walk over its members fails.
void parseInto(const std::string &content, const fs::path &file, RoomManagerSettings &room,
               WebManagerSettings &web)
{
    if (content.empty())
        throw readError(file);
    rapidjson::Document document;
    // Iterative: however deep the nesting, the parser's stack is on the heap.
    document.Parse<rapidjson::kParseIterativeFlag>(content.c_str());
    if (document.HasParseError() || !document.IsObject())
        throw ParseError();
    RoomManagerSettings newRoom = room;
    WebManagerSettings newWeb = web;
    try {
        for (const auto &member : document.GetObject()) {
            for (const KnownMember &known : knownMembers) {
                if (JsonKeyEquals(member.name, known.key)) {
                    known.read(member.value, newRoom, newWeb);
                    break;
                }
            }
        }
    } catch (const std::exception &e) {
        throw WalkError(e.what());
    }
    room = std::move(newRoom);
    web = std::move(newWeb);
}

// --- writer ----------------------------------------------------------------

rapidjson::Value text(const std::string &value, rapidjson::Document::AllocatorType &allocator)
{
    return rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
}

// How a field of each kind of the settings schema is written: one member of
// the document (none for a legacy key, which is only read).
using Allocator = rapidjson::Document::AllocatorType;
void writeValue(schema::Int32, rapidjson::Document &d, const char *key, std::int32_t value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), d.GetAllocator());
}
void writeValue(schema::Port, rapidjson::Document &d, const char *key, std::uint16_t value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(static_cast<unsigned>(value)), d.GetAllocator());
}
void writeValue(schema::Bool, rapidjson::Document &d, const char *key, bool value)
{
    d.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), d.GetAllocator());
}
void writeValue(schema::String, rapidjson::Document &d, const char *key, const std::string &value)
{
    d.AddMember(rapidjson::StringRef(key), text(value, d.GetAllocator()), d.GetAllocator());
}
void writeValue(schema::MonitorId, rapidjson::Document &d, const char *key, const std::string &value)
{
    writeValue(schema::String{}, d, key, value);
}
// The seven days, or an empty object when the field does not hold seven.
void writeValue(schema::Schedule, rapidjson::Document &d, const char *key, const std::vector<bool> &value)
{
    Allocator &a = d.GetAllocator();
    rapidjson::Value schedule(rapidjson::kObjectType);
    if (value.size() == weekDays.size()) {
        for (std::size_t day = 0; day < weekDays.size(); ++day)
            schedule.AddMember(rapidjson::StringRef(weekDays[day]), rapidjson::Value(static_cast<bool>(value[day])),
                               a);
    }
    d.AddMember(rapidjson::StringRef(key), std::move(schedule), a);
}
void writeValue(schema::LegacyMinutes, rapidjson::Document &, const char *, std::int32_t) {}

// Reads, lets the caller change the records and writes them back, all under
// one lock; the fallback of UpdateSettings and LoadSettingsOrDefaults.
std::optional<std::string> loadChangeStore(
    const fs::path &file, RoomManagerSettings &room, WebManagerSettings &web,
    const std::function<void(RoomManagerSettings &, WebManagerSettings &)> *change,
    const std::function<void(RoomManagerSettings &, WebManagerSettings &)> *repairChange = nullptr)
{
    LockedFile lock(file, O_RDONLY);
    const FileContent read = readContent(lock);
    std::string cause;
    bool suspect = false; // the file's bytes may be all there is of someone's settings
    try {
        parseInto(read.content, file, room, web);
        if (!change)
            return std::nullopt;
        (*change)(room, web);
        const std::string text = SettingsToText(room, web);
        // A change that leaves the file's bytes as they are writes nothing:
        // most of the service's updates (its port at start, the browser
        // arguments at the end) find the file as they would leave it, and
        // every rewrite costs two flushes to the disk.
        if (read.complete && text == read.content)
            return std::nullopt;
        writeLocked(lock, file, text);
        return std::nullopt;
    } catch (const ParseError &error) {
        cause = error.what();
        suspect = true;
    } catch (const WalkError &error) {
        cause = error.what();
        suspect = true;
    } catch (const std::exception &error) {
        cause = error.what();
    }
    try {
        if (lock.ok() && !read.complete) {
            // Locked but not readable to its end: its bytes cannot be kept, so
            // the file is left as it is.
            LOG_ERROR("Could not read the whole settings file " + file.string() + "; it is left unrepaired");
            throw writeError(file.string() + brokenSuffix);
        }
        bool isLink = false;
        const bool linkAllowed = mayWriteThrough(file, isLink);
        if (isLink && !linkAllowed) {
            logRefusedLink(file);
            throw writeError(file);
        }
        if (isLink && (suspect || read.content.empty())) {
            // A repair replaces what may be someone else's file: never through a link.
            LOG_ERROR("The settings file " + file.string() + " is a symbolic link; it is not repaired");
            throw writeError(file);
        }
        if (suspect && !read.content.empty())
            keepBrokenContent(file, read.content);
        if (repairChange && *repairChange)
            (*repairChange)(room, web);
        writeLocked(lock, file, SettingsToText(room, web));
    } catch (const std::exception &error) {
        return std::string("De-serialization and Serialization failed because: ") + error.what();
    }
    return "De-serialization failed because: " + cause + ". (Use default settings!)";
}

} // namespace

fs::path GetSettingsFilePath()
{
    const fs::path folder(settingsFolder);
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!ec && fs::exists(status))
        return fs::path(std::string(settingsFolder) + settingsFileName);
    const bool created = fs::create_directory(folder, ec);
    if (created || fs::is_directory(folder, ec))
        return fs::path(std::string(settingsFolder) + settingsFileName);
    return {};
}

std::string SettingsToText(const RoomManagerSettings &room, const WebManagerSettings &web)
{
    rapidjson::Document document;
    document.SetObject();
#define KESTROVA_SETTINGS_WRITER_ROW(record, kind, key, field, def, necessary, position) \
    writeValue(schema::kind{}, document, key, KESTROVA_SETTINGS_RECORD(record, room, web).field);
    // Every key of the schema in its order.
    KESTROVA_SETTINGS_SCHEMA(KESTROVA_SETTINGS_WRITER_ROW)
#undef KESTROVA_SETTINGS_WRITER_ROW
    return JsonToString(document, true);
}

void SerializeSettings(const fs::path &file, const RoomManagerSettings &room, const WebManagerSettings &web)
{
    const std::string content = SettingsToText(room, web);
    LockedFile lock(file, O_WRONLY);
    writeLocked(lock, file, content);
}

void DeserializeSettings(const fs::path &file, RoomManagerSettings &room, WebManagerSettings &web)
{
    std::string content;
    {
        LockedFile lock(file, O_RDONLY);
        content = readContent(lock).content;
    }
    parseInto(content, file, room, web);
}

std::optional<std::string> UpdateSettings(
    const fs::path &file, std::function<void(RoomManagerSettings &, WebManagerSettings &)> change)
{
    RoomManagerSettings room = settings::MakeDefaultRoomManagerSettings();
    WebManagerSettings web = settings::MakeDefaultWebManagerSettings();
    return loadChangeStore(file, room, web, &change);
}

settings::SettingsLoadResult LoadSettingsOrDefaults(const fs::path &file)
{
    settings::SettingsLoadResult result{{settings::MakeDefaultRoomManagerSettings(),
                                         settings::MakeDefaultWebManagerSettings()},
                                        std::nullopt};
    result.error = loadChangeStore(file, result.settings.room, result.settings.web, nullptr);
    return result;
}

settings::SettingsLoadResult LoadSettingsOrDefaults(
    const fs::path &file, const std::function<void(RoomManagerSettings &, WebManagerSettings &)> &repairChange)
{
    settings::SettingsLoadResult result{{settings::MakeDefaultRoomManagerSettings(),
                                         settings::MakeDefaultWebManagerSettings()},
                                        std::nullopt};
    result.error = loadChangeStore(file, result.settings.room, result.settings.web, nullptr, &repairChange);
    return result;
}
