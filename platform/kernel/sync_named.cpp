/*
 * Keeps named events and mutexes as small JSON state files in the machine folder, so that every
 * process of the simulated machine sees one object per name. Every read or change of an object
 * goes through UpdateState, which opens the file, takes its flock and rewrites it only when asked.
 * NamedEvent and NamedMutex re-read their file on each IsReady, TryTake and release, and ask waits
 * to poll them every kPollMs. Each process keeps one NamedObject per path in Local(), guarded by
 * g_lock, and is listed among the file's holders while it has one. Mutexes a thread takes go on a
 * thread_local list so that they are abandoned when the thread ends.
 */
#include "platform/kernel/sync_named.h"

#include "platform/kernel/process_life.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace {

using nlohmann::json;

// Wall milliseconds between two looks at a state file while a wait runs.
constexpr DWORD kPollMs = 2;

// ---- Processes and threads ----

using Proc = ProcessIdentity;

// Identity of the calling process (pid plus start value); the pair, not the pid alone, tells a
// live process from a reused pid.
Proc Self() { return Process_Self(); }
bool ProcessAlive(uint64_t pid, uint64_t start) { return Process_IsAlive(Proc{pid, start}); }
// A thread is looked up by its owning pid and its thread id together.
bool ThreadAlive(uint64_t pid, uint64_t tid) { return Process_ThreadIsAlive(pid, tid); }

// ---- State files ----

std::string Encode(const std::string& utf8) {
    // The prefix keeps every file name non-empty and starting with a letter. Any byte outside
    // letters, digits and "_-." becomes %XX, so "a b" encodes as "n-a%20b".
    std::string out = "n-";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    // Up to 200 characters the name is kept whole. A longer one keeps its first 150 characters,
    // then "~" and 16 hex digits, 167 characters in all before ".json".
    if (out.size() <= 200) return out;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole name keeps long names apart
    for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    // The tail is always "~" plus exactly 16 hex digits, which fits the 24-byte buffer with room
    // for the terminator.
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    return out.substr(0, 150) + tail;
}

// "Local\Foo" and "Foo" map to the same file. "Global\Foo" keeps its backslash, encoded as %5C, so
// it gets a file of its own.
std::string StateFile(const std::wstring& name) {
    std::wstring plain = name;
    if (plain.compare(0, 6, L"Local\\") == 0) plain = plain.substr(6);
    const std::string folder = sim::MachineFolder() + "/objects";
    std::error_code ec;
    // The folder is made on each call; a failure is ignored here and shows up later when open
    // fails.
    std::filesystem::create_directories(folder, ec);
    return folder + "/" + Encode(WideToUtf8(plain)) + ".json";
}

// Reads the state of path under its flock, lets change edit it (null: no such object) and writes
// it back when change returns true (a null state removes the file). False when the file is
// missing and may not be made.
bool UpdateState(const std::string& path, bool create, const std::function<bool(json&)>& change) {
    // Loops only when the opened file turned out not to be the one at the path, so each try works
    // on the file currently named.
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd < 0) return false;
        // The wait for the lock is retried when a signal interrupts it; the lock is held until
        // close.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The file may have been removed (or replaced) while this process waited for the lock.
        struct stat opened, named;
        if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            close(fd);
            // Without create, a path that is now gone means the object was removed, so the call
            // fails rather than looping.
            if (!create) {
                struct stat again;
                if (stat(path.c_str(), &again) != 0) return false;
            }
            continue;
        }
        std::string text;
        char buffer[4096];
        // Reads until end of file by offset, so the position of the descriptor does not matter.
        for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, text.size())) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        // An empty or unparsable file is handed to change as a null state, just as if the object
        // did not exist.
        json state = text.empty() ? json() : json::parse(text, nullptr, false);
        if (state.is_discarded()) state = json();
        // A callback that returns false only reads; the file stays untouched.
        if (change(state)) {
            // The file is removed while its lock is still held, so a process blocked on the old
            // file sees the inode mismatch and retries.
            if (state.is_null()) {
                unlink(path.c_str());
            } else {
                const std::string out = state.dump();
                // Truncating first keeps no tail of a longer previous state after the new text.
                if (ftruncate(fd, 0) != 0 || pwrite(fd, out.data(), out.size(), 0) < 0) {
                    // A state that cannot be written is left as it was.
                }
            }
        }
        // Closing the descriptor drops the flock.
        close(fd);
        // True whenever the file could be opened, whether or not change wrote anything.
        return true;
    }
}

// Drops the holders whose process has ended; false when none is left (the object is gone).
bool PruneHolders(json& state) {
    // Each holder is a [pid, start] pair; a state with no holders list counts as a gone object.
    if (!state.is_object() || !state.contains("holders")) return false;
    json live = json::array();
    for (const auto& holder : state["holders"]) {
        if (ProcessAlive(holder[0].get<uint64_t>(), holder[1].get<uint64_t>())) {
            live.push_back(holder);
        }
    }
    // The pruned list replaces the old one, so the caller writes back only live holders.
    state["holders"] = live;
    return !live.empty();
}

// Matches on pid alone, so AddHolder keeps at most one entry per pid.
bool IsHolder(const json& state, const Proc& proc) {
    for (const auto& holder : state["holders"]) {
        if (holder[0].get<uint64_t>() == proc.pid) return true;
    }
    return false;
}

void AddHolder(json& state, const Proc& proc) {
    if (!IsHolder(state, proc)) state["holders"].push_back({proc.pid, proc.start});
}

// Removes every entry with the process's pid.
void RemoveHolder(json& state, const Proc& proc) {
    json rest = json::array();
    for (const auto& holder : state["holders"]) {
        if (holder[0].get<uint64_t>() != proc.pid) rest.push_back(holder);
    }
    state["holders"] = rest;
}

// ---- Objects ----

enum class Kind { event, mutex };

const char* KindName(Kind kind) { return kind == Kind::event ? "event" : "mutex"; }

// This process's side of a named object; the last handle of the process closing it drops the
// process from the holders.
struct NamedObject : WaitableObject {
    // State file of the object; it is also the key in Local().
    std::string path;
    Kind kind = Kind::event;
    // Process that made this object; copies seen in a forked child carry the parent's pid.
    uint64_t pid = 0;

    // Named state changes in other processes without telling this one's wait core, so waits poll
    // it.
    DWORD PollIntervalMs() const override { return kPollMs; }
    ~NamedObject() override;
};

// This process's objects by state file, so that every handle of the process names one object;
// g_lock guards the map and the process's entry among the holders.
std::recursive_mutex g_lock;
// Allocated once and never destroyed, so NamedObject destructors that run late in process exit can
// still use the map.
std::map<std::string, std::weak_ptr<NamedObject>>& Local() {
    static auto* local = new std::map<std::string, std::weak_ptr<NamedObject>>;
    return *local;
}

std::shared_ptr<NamedObject> FindLocal(const std::string& path) {
    auto it = Local().find(path);
    if (it == Local().end()) return nullptr;
    auto object = it->second.lock();
    // Objects inherited through fork belong to the parent.
    if (object && object->pid != static_cast<uint64_t>(getpid())) return nullptr;
    return object;
}

// When the last shared_ptr of the process drops, the process leaves the holders, and the file is
// deleted once no live holder remains. By now this object's own weak_ptr in Local() has expired,
// so FindLocal can only find a newer object for the same path.
NamedObject::~NamedObject() {
    if (pid != static_cast<uint64_t>(getpid())) return;  // a copy inherited through fork
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (FindLocal(path)) return;  // the process opened the name again meanwhile
    const Proc self = Self();
    // A file that is already gone is left alone (create is false).
    UpdateState(path, false, [&](json& state) {
        if (!state.is_object()) return false;
        RemoveHolder(state, self);
        if (!PruneHolders(state)) state = json();
        return true;
    });
}

struct NamedEvent : NamedObject {
    bool IsReady(DWORD) const override {
        bool signalled = false;
        UpdateState(path, false, [&](json& state) {
            signalled = state.is_object() && state.value("signalled", false);
            // Only reads; returning false leaves the file unwritten.
            return false;
        });
        return signalled;
    }
    Take TryTake(DWORD) override {
        Take take = Take::NotReady;
        UpdateState(path, false, [&](json& state) {
            if (!state.is_object() || !state.value("signalled", false)) return false;
            take = Take::Taken;
            // A manual-reset event stays signalled for every waiter; only an auto-reset one is
            // cleared by the take.
            if (state.value("manual", false)) return false;
            state["signalled"] = false;
            return true;
        });
        return take;
    }
    // Does nothing when the file is gone or unreadable.
    void SetSignalled(bool signalled) {
        UpdateState(path, false, [&](json& state) {
            if (!state.is_object()) return false;
            state["signalled"] = signalled;
            return true;
        });
    }
};

struct NamedMutex;

// The named mutexes that the calling thread owns, abandoned when it ends.
struct OwnedNamed {
    // Holds one entry per take, recursive ones included, so a mutex can appear several times.
    std::vector<std::weak_ptr<NamedMutex>> list;
    ~OwnedNamed();
};
// Its destructor runs as the thread ends and abandons what the thread still owns.
thread_local OwnedNamed t_ownedNamed;

// The owner is [pid, start, tid]; a count of 0 means no owner, whatever the array holds.
bool OwnedBy(const json& state, const Proc& proc, DWORD tid) {
    return state.value("count", 0) > 0 && state["owner"][0].get<uint64_t>() == proc.pid &&
           state["owner"][2].get<uint64_t>() == tid;
}

// Whether the owner recorded in the state has ended (process or thread).
bool OwnerEnded(const json& state) {
    if (state.value("count", 0) == 0) return false;
    const json& owner = state["owner"];
    const uint64_t pid = owner[0].get<uint64_t>();
    // The owner has ended if its process ended, or if its process lives on but the thread does
    // not.
    return !ProcessAlive(pid, owner[1].get<uint64_t>()) ||
           !ThreadAlive(pid, owner[2].get<uint64_t>());
}

struct NamedMutex : NamedObject, std::enable_shared_from_this<NamedMutex> {
    // Ready when free, already owned by this thread (a recursive take), or left by an ended owner.
    bool IsReady(DWORD tid) const override {
        bool ready = false;
        const Proc self = Self();
        UpdateState(path, false, [&](json& state) {
            ready = state.is_object() && (state.value("count", 0) == 0 ||
                                          OwnedBy(state, self, tid) || OwnerEnded(state));
            return false;
        });
        return ready;
    }

    // False for an ended owner, whose mutex the next take may claim.
    bool HeldByOther(DWORD tid) const override {
        bool held = false;
        const Proc self = Self();
        UpdateState(path, false, [&](json& state) {
            held = state.is_object() && state.value("count", 0) > 0 &&
                   !OwnedBy(state, self, tid) && !OwnerEnded(state);
            return false;
        });
        return held;
    }

    Take TryTake(DWORD tid) override {
        Take take = Take::NotReady;
        const Proc self = Self();
        UpdateState(path, false, [&](json& state) {
            if (!state.is_object()) return false;
            // A recursive take only raises the count; the owner stays as it is.
            if (OwnedBy(state, self, tid)) {
                state["count"] = state["count"].get<uint64_t>() + 1;
                take = Take::Taken;
                return true;
            }
            // An ended owner's hold is cleared here under the file lock, so exactly one waiter
            // receives the abandonment.
            if (OwnerEnded(state)) {
                state["count"] = 0;
                state["abandoned"] = true;
            }
            if (state.value("count", 0) != 0) return false;
            // Abandoned is reported once, to the first taker after the owner ended, and then
            // cleared.
            take = state.value("abandoned", false) ? Take::Abandoned : Take::Taken;
            state["owner"] = {self.pid, self.start, tid};
            state["count"] = 1;
            state["abandoned"] = false;
            return true;
        });
        // Recorded for recursive takes too; Release removes every entry for this mutex once its
        // count reaches 0.
        if (take != Take::NotReady) t_ownedNamed.list.push_back(shared_from_this());
        return take;
    }

    // 288 when the calling thread does not own it.
    bool Release(DWORD tid) {
        bool released = false;
        bool freed = false;
        const Proc self = Self();
        UpdateState(path, false, [&](json& state) {
            if (!state.is_object() || !OwnedBy(state, self, tid)) return false;
            // Example: after two takes the count is 2; the first release leaves 1 and keeps the
            // owner, the second leaves 0 and clears it.
            const uint64_t count = state["count"].get<uint64_t>() - 1;
            state["count"] = count;
            if (count == 0) state["owner"] = json::array({0, 0, 0});
            released = true;
            freed = count == 0;
            return true;
        });
        // Also drops entries whose mutex no longer exists.
        if (freed) {
            auto& owned = t_ownedNamed.list;
            owned.erase(std::remove_if(owned.begin(), owned.end(),
                                       [&](const std::weak_ptr<NamedMutex>& weak) {
                                           auto other = weak.lock();
                                           return !other || other.get() == this;
                                       }),
                        owned.end());
        }
        return released;
    }

    // Only a hold by thread tid of this process is cleared; another owner's is left alone.
    void AbandonBy(DWORD tid) {
        const Proc self = Self();
        UpdateState(path, false, [&](json& state) {
            if (!state.is_object() || !OwnedBy(state, self, tid)) return false;
            state["count"] = 0;
            state["owner"] = json::array({0, 0, 0});
            state["abandoned"] = true;
            return true;
        });
    }
};

// Runs for the calling thread, either from NamedSync_ThreadEnded or from the thread_local
// destructor.
void AbandonOwnedNamed() {
    const DWORD tid = GetCurrentThreadId();
    std::vector<std::weak_ptr<NamedMutex>> owned;
    // Swapping empties the list first, so a second call finds nothing and returns at once.
    owned.swap(t_ownedNamed.list);
    if (owned.empty()) return;
    for (const auto& weak : owned) {
        // Duplicate entries are harmless: after the first AbandonBy the mutex is no longer owned
        // by tid.
        if (auto mutex = weak.lock()) mutex->AbandonBy(tid);
    }
    // Other processes notice the change by polling; this call wakes waits in this process.
    WaitCore_Changed();
}

OwnedNamed::~OwnedNamed() {
    if (!list.empty()) AbandonOwnedNamed();
}

std::shared_ptr<NamedObject> MakeObject(Kind kind, const std::string& path) {
    std::shared_ptr<NamedObject> object;
    if (kind == Kind::event) {
        object = std::make_shared<NamedEvent>();
    } else {
        object = std::make_shared<NamedMutex>();
    }
    object->path = path;
    object->kind = kind;
    // Lets FindLocal and the destructor tell this process's objects from copies inherited through
    // fork.
    object->pid = static_cast<uint64_t>(getpid());
    return object;
}

HANDLE Failed(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Creates or opens the named object; fresh fills the state of a new one.
HANDLE Acquire(Kind kind, const std::wstring& name, bool mayCreate,
               const std::function<void(json&)>& fresh, bool& created) {
    // Stays false unless a new state file is set up here.
    created = false;
    if (name.size() > MAX_PATH) return Failed(ERROR_FILENAME_EXCED_RANGE);
    const std::string path = StateFile(name);
    // Held until the handle is made, so two threads of the process cannot create two objects for
    // one path.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::shared_ptr<NamedObject> object = FindLocal(path);
    // A name this process already has open counts as existing, which gives Create its 183.
    bool existed = object != nullptr;
    if (object && object->kind != kind) return Failed(ERROR_INVALID_HANDLE);
    if (!object) {
        DWORD error = ERROR_SUCCESS;
        const Proc self = Self();
        // A missing file is made only when creating; opening a missing name fails before the
        // callback runs.
        const bool opened = UpdateState(path, mayCreate, [&](json& state) {
            // A file whose holders have all ended counts as absent and is set up again from
            // scratch.
            existed = PruneHolders(state);
            // The pruned state is still written back on this error path.
            if (existed && state.value("kind", "") != KindName(kind)) {
                error = ERROR_INVALID_HANDLE;
                return true;
            }
            if (!existed) {
                if (!mayCreate) {
                    error = ERROR_FILE_NOT_FOUND;
                    // The file exists but has no live holder; clearing the state deletes it.
                    state = json();
                    return true;
                }
                state = json{{"kind", KindName(kind)}, {"holders", json::array()}};
                fresh(state);
            }
            // Added on open and on create, so this process keeps the name alive until its last
            // handle is gone.
            AddHolder(state, self);
            return true;
        });
        if (!opened) return Failed(ERROR_FILE_NOT_FOUND);
        if (error) return Failed(error);
        object = MakeObject(kind, path);
        Local()[path] = object;
        // Only the call that set up the state reports created; its caller uses this to decide the
        // initial ownership.
        created = !existed;
    }
    HANDLE handle = Handle_Insert(object);
    // 183 only for creation calls on an existing name; opens always report success.
    SetLastError(existed && mayCreate ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE NamedSync_CreateEvent(bool manualReset, bool initialState, const std::wstring& name) {
    bool created = false;
    return Acquire(Kind::event, name, true,
                   [&](json& state) {
                       state["manual"] = manualReset;
                       state["signalled"] = initialState;
                   },
                   created);
}

// The fill function gives a new mutex no owner: a count of 0 and an all-zero owner.
HANDLE NamedSync_CreateMutex(bool initialOwner, const std::wstring& name) {
    bool created = false;
    HANDLE handle = Acquire(Kind::mutex, name, true,
                            [](json& state) {
                                state["owner"] = json::array({0, 0, 0});
                                state["count"] = 0;
                                state["abandoned"] = false;
                            },
                            created);
    // Only a new mutex is owned at once; an existing one is merely opened.
    if (handle && created && initialOwner) {
        // Keeps the code Acquire set across the take.
        const DWORD error = GetLastError();
        Handle_Get<NamedMutex>(handle)->TryTake(GetCurrentThreadId());
        SetLastError(error);
    }
    return handle;
}

HANDLE NamedSync_OpenEvent(const std::wstring& name) {
    bool created = false;
    return Acquire(Kind::event, name, false, nullptr, created);
}

HANDLE NamedSync_OpenMutex(const std::wstring& name) {
    bool created = false;
    return Acquire(Kind::mutex, name, false, nullptr, created);
}

// False means the handle is not a named event, so the caller handles it some other way.
bool NamedSync_SetEvent(HANDLE handle, BOOL& result) {
    auto event = Handle_Get<NamedEvent>(handle);
    if (!event) return false;
    event->SetSignalled(true);
    // Only setting can satisfy a wait, so only SetEvent wakes waits in this process.
    WaitCore_Changed();
    result = TRUE;
    return true;
}

bool NamedSync_ResetEvent(HANDLE handle, BOOL& result) {
    auto event = Handle_Get<NamedEvent>(handle);
    if (!event) return false;
    event->SetSignalled(false);
    result = TRUE;
    return true;
}

bool NamedSync_ReleaseMutex(HANDLE handle, BOOL& result) {
    auto mutex = Handle_Get<NamedMutex>(handle);
    if (!mutex) return false;
    // Only the owning thread of this process can release; any other thread gets FALSE with 288.
    result = mutex->Release(GetCurrentThreadId()) ? TRUE : FALSE;
    if (result) {
        WaitCore_Changed();
    } else {
        SetLastError(ERROR_NOT_OWNER);
    }
    return true;
}

// Abandons named mutexes only; other end-of-thread work is done elsewhere.
void NamedSync_ThreadEnded() { AbandonOwnedNamed(); }
