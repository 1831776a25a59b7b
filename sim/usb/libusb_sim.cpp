// A stand-in for libusb-1.0 whose bus is the device simulator's world.
//
// Built with the real library's header as libusb-1.0.so.0, so a program linked
// against the real library runs unchanged against the simulator when this file's
// directory comes first on LD_LIBRARY_PATH; and for Windows as libusb-1.0.dll,
// which takes the real DLL's place beside the executable. The daemon is found
// through TESRIN_SIM_SOCKET or TESRIN_SIM_TCP (SimConnection.h); without them
// (or without a daemon) the bus is empty.
//
// Control transfers are answered by the daemon when they are sent or
// submitted; an asynchronous transfer then completes inside the event-handling
// calls once its answer latency has passed, or with LIBUSB_TRANSFER_TIMED_OUT
// after its own timeout when the device gives no answer.

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)
#include <libusb.h>
#pragma GCC visibility pop

#include "platform/sim/SimConnection.h"

using platform::simwire::Connection;
using platform::simwire::Message;

namespace {

using Clock = std::chrono::steady_clock;

// Read from the steady clock, so setting the system time neither hastens nor delays a completion.
// Deadlines and due times below are on this scale.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Due time of a transfer that no timeout will end. It is compared and subtracted from but must not
// be added to, since the sum would overflow.
constexpr std::int64_t kNever = INT64_MAX;

// Our own record for a transfer, kept in memory just ahead of the public libusb_transfer, which
// has no room for it. The block is zeroed on allocation, so a new transfer is not in flight and
// has no context.
struct TransferState {
    std::int64_t due;
    int status;  // libusb_transfer_status to report
    bool in_flight;
    bool watch_presence;  // waiting for an answer that may never come
    libusb_context* ctx;
};

// Rounded up to a multiple of 16 so that the libusb_transfer behind it keeps the alignment calloc
// gives. With 8-byte pointers the record takes 24 bytes, and (24 + 15) / 16 * 16 makes 32.
constexpr std::size_t kStateSize = (sizeof(TransferState) + 15) / 16 * 16;

// Valid only for transfers from libusb_alloc_transfer, which reserves the room in front. Both
// places that free a transfer step back by the same kStateSize.
TransferState* StateOf(libusb_transfer* t)
{
    return reinterpret_cast<TransferState*>(reinterpret_cast<char*>(t) - kStateSize);
}

}  // namespace

// One context holds one link to the daemon, the device objects known so far and the transfers
// under way. A null connection stands for an empty bus.
struct libusb_context {
    std::unique_ptr<Connection> connection;
    // Guards devices, pending and interrupted. Unref takes it when it deletes a device, so do not
    // call Unref while holding it. Calls to the daemon are made with it released, because they can
    // take time and would hold up submits and cancels.
    std::mutex mutex;
    std::condition_variable cv;
    // Keyed by uid and holding no reference: the last Unref takes the entry out.
    std::map<std::uint64_t, libusb_device*> devices;
    std::list<libusb_transfer*> pending;
    bool interrupted = false;
    std::recursive_mutex events_lock;
    std::mutex waiters_lock;
    std::condition_variable_any waiters_cv;
};

struct libusb_device {
    libusb_context* ctx = nullptr;
    // Starts at 1 for the list that first reports the device; later lists, open handles and child
    // devices each add one.
    std::atomic<int> refs{1};
    std::uint64_t uid = 0;
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> path;
    std::uint8_t address = 0;
    libusb_device* parent = nullptr;
    libusb_device_descriptor desc{};
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
};

namespace {

std::mutex g_default_mutex;
// The context used when a program passes null. g_default_users counts the libusb_init calls that
// asked for it, and both are guarded by g_default_mutex.
libusb_context* g_default = nullptr;
int g_default_users = 0;

// Resolves the null context to the shared one. The result is still null when libusb_init was not
// called for it, so callers have to check.
libusb_context* Ctx(libusb_context* ctx)
{
    if (ctx)
        return ctx;
    std::lock_guard lock(g_default_mutex);
    return g_default;
}

// One request to the daemon. No context, no connection, a failed call and an error reply all give
// nullopt, so use it only where these may be treated alike; libusb_init and libusb_get_device_list
// call the connection themselves because they tell them apart.
std::optional<Message> Ask(libusb_context* ctx, const Message& m)
{
    ctx = Ctx(ctx);
    if (!ctx || !ctx->connection)
        return std::nullopt;
    auto reply = ctx->connection->Call(m);
    if (!reply || !reply->Ok())
        return std::nullopt;
    return reply;
}

// Keeps empty parts: 1..3 gives three parts, and an empty string gives one empty part, which is
// why the path field is tested for empty before it is split.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = s.find(sep, pos);
        parts.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos)
            break;
        pos = at + 1;
    }
    return parts;
}

// Without a reply the device counts as gone, so waits for an answer end when the daemon goes away.
bool DevicePresent(libusb_device* dev)
{
    auto r = Ask(dev->ctx, Message("usb_present").Add("uid", static_cast<long long>(dev->uid)));
    return r && r->GetInt("present") == 1;
}

struct ControlAnswer {
    int code = LIBUSB_ERROR_NO_DEVICE;
    bool no_answer = false;
    int latency_ms = 0;
    std::vector<std::uint8_t> data;
};

// The exchange shared by the synchronous and the asynchronous transfers. It does not wait for
// latency_ms or act on no_answer; that is up to the caller. Without a reply the result keeps its
// initial code, no device.
ControlAnswer Control(libusb_device* dev, std::uint8_t rt, std::uint8_t req, std::uint16_t val, std::uint16_t idx,
                      std::uint16_t len, const unsigned char* out)
{
    ControlAnswer a;
    Message m("usb_ctrl");
    m.Add("uid", static_cast<long long>(dev->uid)).Add("rt", rt).Add("req", req).Add("val", val).Add("idx", idx)
        .Add("len", len);
    // Bit 7 of the request type is the direction: set means device to host. Only data going out is
    // sent along.
    if (!(rt & 0x80) && len)
        m.Add("data", platform::simwire::Hex(out, len));
    auto r = Ask(dev->ctx, m);
    if (!r)
        return a;
    a.code = static_cast<int>(r->GetInt("code", LIBUSB_ERROR_IO));
    a.no_answer = r->GetInt("noanswer") == 1;
    a.latency_ms = static_cast<int>(r->GetInt("latency"));
    if (auto d = platform::simwire::Unhex(r->Get("data")))
        a.data = *d;
    return a;
}

// Drops one reference. The last one deletes the device and with it its reference on the parent, so
// the loop climbs the tree until it meets a device still in use or the top; null does nothing.
void Unref(libusb_device* dev)
{
    while (dev) {
        if (--dev->refs > 0)
            return;
        libusb_device* parent = dev->parent;
        {
            std::lock_guard lock(dev->ctx->mutex);
            auto it = dev->ctx->devices.find(dev->uid);
            if (it != dev->ctx->devices.end() && it->second == dev)
                dev->ctx->devices.erase(it);
        }
        delete dev;
        dev = parent;
    }
}

// Runs due completions; waits until one is due, the deadline passes or the
// handler is interrupted.
int HandleEvents(libusb_context* ctx, std::int64_t deadline, int* completed)
{
    ctx = Ctx(ctx);
    if (!ctx)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::unique_lock lock(ctx->mutex);
    for (;;) {
        // Only a look at the caller's flag: a callback that ran in another thread may have set it,
        // and then there is nothing to wait for.
        if (completed && *completed)
            return 0;
        const std::int64_t now = NowMs();
        std::vector<libusb_transfer*> due;
        std::int64_t next = deadline;
        bool watch = false;
        for (auto it = ctx->pending.begin(); it != ctx->pending.end();) {
            TransferState* s = StateOf(*it);
            // Due transfers are taken off pending under the lock, so two handlers cannot report
            // the same one and a later cancel finds nothing.
            if (s->due <= now) {
                due.push_back(*it);
                it = ctx->pending.erase(it);
            } else {
                next = std::min(next, s->due);
                watch |= s->watch_presence;
                ++it;
            }
        }
        if (!due.empty()) {
            // Callbacks run without the lock, because they may submit or cancel transfers, which
            // take it.
            lock.unlock();
            for (libusb_transfer* t : due) {
                TransferState* s = StateOf(t);
                // Cleared before the callback so that the callback can submit the same transfer
                // again.
                s->in_flight = false;
                t->status = static_cast<libusb_transfer_status>(s->status);
                // Copied before the callback, which may free the transfer. After it, t may be
                // touched only if the free flag says it is ours to free.
                const std::uint8_t flags = t->flags;
                unsigned char* buffer = t->buffer;
                if (t->callback)
                    t->callback(t);
                if (flags & LIBUSB_TRANSFER_FREE_TRANSFER) {
                    if (flags & LIBUSB_TRANSFER_FREE_BUFFER)
                        std::free(buffer);
                    std::free(reinterpret_cast<char*>(t) - kStateSize);
                }
            }
            return 0;
        }
        // Looked at after the due transfers, so an interrupt does not hold back a finished one.
        // The flag stays set until a handler sees it, so an interrupt that comes while nobody
        // waits ends the next wait.
        if (ctx->interrupted) {
            ctx->interrupted = false;
            return 0;
        }
        if (now >= deadline)
            return 0;
        // Some transfers wait for an answer that may never come, so the wait is cut to 250 ms and
        // each round asks the daemon whether their devices are still there. The lock is released
        // for these calls.
        if (watch) {
            // A device that leaves while its answer is outstanding ends the transfer.
            next = std::min(next, now + 250);
            std::vector<libusb_transfer*> waiting;
            for (libusb_transfer* t : ctx->pending)
                if (StateOf(t)->watch_presence)
                    waiting.push_back(t);
            lock.unlock();
            std::vector<libusb_transfer*> gone;
            for (libusb_transfer* t : waiting)
                if (!DevicePresent(t->dev_handle->dev))
                    gone.push_back(t);
            lock.lock();
            for (libusb_transfer* t : gone) {
                // The transfer may have been completed by another thread in the meantime; then its
                // state is no longer ours to change.
                if (std::find(ctx->pending.begin(), ctx->pending.end(), t) == ctx->pending.end())
                    continue;
                // Made due at once and left on pending, so the next pass reports it like any other
                // completion, with its callback outside the lock.
                StateOf(t)->status = LIBUSB_TRANSFER_NO_DEVICE;
                StateOf(t)->due = 0;
                StateOf(t)->watch_presence = false;
            }
            if (!gone.empty())
                continue;
        }
        // Submits and cancels notify cv, so a new transfer can shorten the wait. At least 1 ms is
        // asked for, as next may have passed since now was read.
        ctx->cv.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(1, next - NowMs())));
    }
}

// Null stands for 60 seconds. Parts of a millisecond are cut off: 1 s and 500900 us give 1500 ms.
std::int64_t DeadlineAfter(const struct timeval* tv)
{
    if (!tv)
        return NowMs() + 60000;
    return NowMs() + static_cast<std::int64_t>(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
}

const libusb_version kVersion = {1, 0, 26, 11724, "", "tesrin device simulator"};

}  // namespace

extern "C" {

// The mark of the stand-in: the application takes its disks and drive
// letters from the simulator only when the USB library it runs on has it,
// never because of the environment alone. The real libusb has no such
// function.
#ifdef _WIN32
#define TESRIN_EXPORT  // exported by the module definition file
#else
#define TESRIN_EXPORT __attribute__((visibility("default")))
#endif
TESRIN_EXPORT const char* LIBUSB_CALL tesrin_sim_standin(void)
{
    return "tesrin device simulator";
}

int LIBUSB_CALL libusb_init(libusb_context** ctx)
{
    auto* c = new libusb_context;
    if (auto endpoint = platform::simwire::EndpointFromEnvironment()) {
        c->connection = std::make_unique<Connection>(std::move(*endpoint));
        // The world may refuse to start the library; an unreachable daemon is an empty bus.
        if (auto r = c->connection->Call(Message("usb_init")); r && !r->Ok()) {
            delete c;
            return LIBUSB_ERROR_OTHER;
        }
    }
    if (ctx) {
        *ctx = c;
        return LIBUSB_SUCCESS;
    }
    std::lock_guard lock(g_default_mutex);
    if (g_default) {
        // The shared context exists already, so the new one is dropped. It was still made first,
        // so that the world can refuse this start as well.
        ++g_default_users;
        delete c;
    } else {
        g_default = c;
        g_default_users = 1;
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx)
{
    if (!ctx) {
        std::lock_guard lock(g_default_mutex);
        // Only the last user takes the default context down; an exit when there is none does
        // nothing.
        if (!g_default || --g_default_users > 0)
            return;
        ctx = g_default;
        g_default = nullptr;
    }
    // As with the real library, devices the program still references are
    // its leak; everything the context itself holds goes.
    ctx->connection.reset();
    delete ctx;
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}
void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option option, ...)
{
    return option <= LIBUSB_OPTION_WEAK_AUTHORITY ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void)
{
    return &kVersion;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    // Says no to hotplug, in line with libusb_hotplug_register_callback, so programs that ask
    // first can fall back to listing the devices themselves.
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

const char* LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT: return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW";
    default: return "**UNKNOWN**";
    }
}

int LIBUSB_CALL libusb_setlocale(const char*)
{
    return LIBUSB_SUCCESS;
}

const char* LIBUSB_CALL libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
    }
}

// Asks the daemon for the present devices and gives each one an object with one reference for the
// list. Devices keep their object as long as someone references it, so the same uid gives the same
// pointer in later lists.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    ctx = Ctx(ctx);
    if (!ctx || !list)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<libusb_device*> found;
    if (ctx->connection) {
        auto r = ctx->connection->Call(Message("usb_list"));
        // A refusal by the daemon is an error, while no reply at all leaves found empty and gives
        // a list of length 0.
        if (r && !r->Ok())
            return LIBUSB_ERROR_IO;
        if (r) {
            std::lock_guard lock(ctx->mutex);
            for (const std::string& line : r->All("dev")) {
                auto f = Split(line, ',');
                // The fields are uid, bus, path, address, parent, vendor, product, release and
                // class, in decimal: 1004,1,1.3,5,1001,3034,21521,256,9 is uid 1004 on bus 1
                // behind port 1, then port 3, with vendor 0x0BDA and product 0x5411. A line with
                // another number of fields is skipped.
                if (f.size() != 9)
                    continue;
                const std::uint64_t uid = std::stoull(f[0]);
                auto it = ctx->devices.find(uid);
                if (it != ctx->devices.end()) {
                    ++it->second->refs;
                    found.push_back(it->second);
                    continue;
                }
                auto* d = new libusb_device;
                d->ctx = ctx;
                d->uid = uid;
                d->bus = static_cast<std::uint8_t>(std::stoi(f[1]));
                if (!f[2].empty())
                    for (const auto& p : Split(f[2], '.'))
                        d->path.push_back(static_cast<std::uint8_t>(std::stoi(p)));
                d->address = static_cast<std::uint8_t>(std::stoi(f[3]));
                const std::uint64_t parent = std::stoull(f[4]);
                // The parent is looked up among the objects known by now, so the daemon has to
                // list a hub before what hangs on it; otherwise parent stays null. A parent uid of
                // 0 means none.
                if (auto p = ctx->devices.find(parent); parent && p != ctx->devices.end()) {
                    d->parent = p->second;
                    ++p->second->refs;
                }
                auto& ds = d->desc;
                ds.bLength = LIBUSB_DT_DEVICE_SIZE;
                ds.bDescriptorType = LIBUSB_DT_DEVICE;
                ds.bcdUSB = 0x0200;
                ds.bDeviceClass = static_cast<std::uint8_t>(std::stoi(f[8]));
                ds.bMaxPacketSize0 = 64;
                ds.idVendor = static_cast<std::uint16_t>(std::stoi(f[5]));
                ds.idProduct = static_cast<std::uint16_t>(std::stoi(f[6]));
                ds.bcdDevice = static_cast<std::uint16_t>(std::stoi(f[7]));
                ds.iManufacturer = 1;
                ds.iProduct = 2;
                // Index 0 means no string in a USB descriptor, so an entry without ports has no
                // serial number. The texts themselves are asked for through control transfers.
                ds.iSerialNumber = d->path.empty() ? 0 : 3;
                ds.bNumConfigurations = 1;
                ctx->devices[uid] = d;
                found.push_back(d);
            }
        }
    }
    // One entry more than there are devices: calloc zeroes it, and this null ends the list for
    // libusb_free_device_list.
    auto** out = static_cast<libusb_device**>(std::calloc(found.size() + 1, sizeof(libusb_device*)));
    if (!out) {
        for (auto* d : found)
            Unref(d);
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(found.begin(), found.end(), out);
    *list = out;
    return static_cast<ssize_t>(found.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices)
{
    if (!list)
        return;
    if (unref_devices)
        for (libusb_device** d = list; *d; ++d)
            Unref(*d);
    std::free(list);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev)
{
    if (dev)
        ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev)
{
    Unref(dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc)
{
    if (!dev || !desc)
        return LIBUSB_ERROR_INVALID_PARAM;
    *desc = dev->desc;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev)
{
    return dev ? dev->bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev)
{
    return dev && !dev->path.empty() ? dev->path.back() : 0;
}

// Returns the number of ports, 0 for an empty path. A buffer that is too short is refused whole
// rather than filled in part.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len)
{
    if (!dev || port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (dev->path.size() > static_cast<std::size_t>(port_numbers_len))
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(dev->path.begin(), dev->path.end(), port_numbers);
    return static_cast<int>(dev->path.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path, uint8_t path_length)
{
    return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device* dev)
{
    return dev ? dev->parent : nullptr;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev)
{
    return dev ? dev->address : 0;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev)
{
    return dev ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_UNKNOWN;
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device*, unsigned char)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device*, unsigned char)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

// There are no configuration descriptors here: these calls find nothing, and the matching free
// function has nothing to do.
int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device*, struct libusb_config_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device*, uint8_t, struct libusb_config_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device*, uint8_t, struct libusb_config_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor*) {}

int LIBUSB_CALL libusb_get_ss_endpoint_companion_descriptor(libusb_context*, const struct libusb_endpoint_descriptor*,
                                                            struct libusb_ss_endpoint_companion_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_ss_endpoint_companion_descriptor(struct libusb_ss_endpoint_companion_descriptor*) {}

int LIBUSB_CALL libusb_get_bos_descriptor(libusb_device_handle*, struct libusb_bos_descriptor**)
{
    return LIBUSB_ERROR_PIPE;
}

void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor*) {}

int LIBUSB_CALL libusb_get_usb_2_0_extension_descriptor(libusb_context*, struct libusb_bos_dev_capability_descriptor*,
                                                        struct libusb_usb_2_0_extension_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_usb_2_0_extension_descriptor(struct libusb_usb_2_0_extension_descriptor*) {}

int LIBUSB_CALL libusb_get_ss_usb_device_capability_descriptor(libusb_context*,
                                                               struct libusb_bos_dev_capability_descriptor*,
                                                               struct libusb_ss_usb_device_capability_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_ss_usb_device_capability_descriptor(struct libusb_ss_usb_device_capability_descriptor*) {}

int LIBUSB_CALL libusb_get_container_id_descriptor(libusb_context*, struct libusb_bos_dev_capability_descriptor*,
                                                   struct libusb_container_id_descriptor**)
{
    return LIBUSB_ERROR_NOT_FOUND;
}

void LIBUSB_CALL libusb_free_container_id_descriptor(struct libusb_container_id_descriptor*) {}

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle)
{
    if (!dev || !dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    auto r = Ask(dev->ctx, Message("usb_open").Add("uid", static_cast<long long>(dev->uid)));
    if (!r)
        return LIBUSB_ERROR_NO_DEVICE;
    // The daemon's codes are libusb's own numbers, so a negative one goes to the caller as it is,
    // for instance -3 for access denied.
    if (const int code = static_cast<int>(r->GetInt("code")); code < 0)
        return code;
    auto* h = new libusb_device_handle;
    // The handle keeps the device alive after the program frees its list; libusb_close drops this
    // reference.
    h->dev = libusb_ref_device(dev);
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle)
{
    if (!dev_handle)
        return;
    Unref(dev_handle->dev);
    delete dev_handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle)
{
    return dev_handle ? dev_handle->dev : nullptr;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id,
                                                                  uint16_t product_id)
{
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    // A match that does not open is passed over and the search goes on with the next.
    for (ssize_t i = 0; i < n && !handle; ++i)
        if (list[i]->desc.idVendor == vendor_id && list[i]->desc.idProduct == product_id)
            if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS)
                handle = nullptr;
    // On an error there is no list to free. The opened handle has its own reference, so the list's
    // references can all go.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config)
{
    if (!dev_handle || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (!DevicePresent(dev_handle->dev))
        return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return LIBUSB_SUCCESS;
}

// The calls below keep no state: claims, configurations and alternate settings are accepted
// without being remembered, so claiming twice or releasing what was not claimed succeeds too. They
// only tell whether the device is still there, at the price of one request to the daemon each.
static int PresentOrGone(libusb_device_handle* h)
{
    if (!h)
        return LIBUSB_ERROR_INVALID_PARAM;
    return DevicePresent(h->dev) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int) { return PresentOrGone(h); }
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int) { return PresentOrGone(h); }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int) { return PresentOrGone(h); }
int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* h, int, int) { return PresentOrGone(h); }
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char) { return PresentOrGone(h); }
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int)
{
    int r = PresentOrGone(h);
    // 0 means no kernel driver holds the interface, which fits the not-found answer of the two
    // calls below.
    return r == LIBUSB_SUCCESS ? 0 : r;
}
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_FOUND; }
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle)
{
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    auto r = Ask(dev_handle->dev->ctx, Message("usb_reset").Add("uid", static_cast<long long>(dev_handle->dev->uid)));
    if (!r)
        return LIBUSB_ERROR_NO_DEVICE;
    // LIBUSB_ERROR_NOT_FOUND tells the program that its handle is of no more use and the device
    // has to be found again.
    return r->GetInt("code") < 0 ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle*, uint32_t, unsigned char*, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_free_streams(libusb_device_handle*, unsigned char*, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t)
{
    return nullptr;
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                                        uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                        unsigned int timeout)
{
    if (!dev_handle || (wLength && !data))
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_device* dev = dev_handle->dev;
    ControlAnswer a = Control(dev, request_type, bRequest, wValue, wIndex, wLength, data);
    if (a.code < 0)
        return a.code;
    if (a.no_answer) {
        // A timeout of 0 means wait without limit, so only the device leaving ends the wait.
        const std::int64_t deadline = timeout ? NowMs() + timeout : kNever;
        // Plays the silent device: sleeps in steps of at most 100 ms and asks after each whether
        // it is still there. With a timeout of 250 the steps are about 100, 100 and 50 ms, then
        // comes LIBUSB_ERROR_TIMEOUT.
        while (NowMs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(
                std::min<std::int64_t>(100, std::max<std::int64_t>(1, deadline - NowMs()))));
            if (!DevicePresent(dev))
                return LIBUSB_ERROR_NO_DEVICE;
        }
        return LIBUSB_ERROR_TIMEOUT;
    }
    if (a.latency_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(a.latency_ms));
    if (request_type & 0x80) {
        const std::size_t n = std::min<std::size_t>(a.data.size(), wLength);
        std::memcpy(data, a.data.data(), n);
        return static_cast<int>(n);
    }
    return a.code;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle*, unsigned char, unsigned char*, int, int*,
                                          unsigned int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length)
{
    if (!dev_handle || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (desc_index == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buf[255];
    // The value carries the descriptor type in its high byte and the index in its low byte: string
    // 2 gives 0x0302. 0x0409 is the language code of US English, and the timeout is one second.
    int r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | desc_index), 0x0409, buf,
                                    sizeof(buf), 1000);
    if (r < 0)
        return r;
    // The first two bytes are the length and the type. A length beyond what arrived would lead the
    // loop into unset bytes of buf.
    if (r < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > r)
        return LIBUSB_ERROR_IO;
    int out = 0;
    // The text is UTF-16 with the low byte first. A unit with a high byte becomes a question mark,
    // and one place is kept for the closing zero. The text AB has length 6 and is read at 2 and 4.
    for (int i = 2; i + 1 < buf[0] && out < length - 1; i += 2)
        data[out++] = buf[i + 1] ? '?' : buf[i];
    data[out] = 0;
    return out;
}

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    if (iso_packets < 0)
        return nullptr;
    // One block holds our record, the public struct and the packet entries behind it; callers get
    // the address after the record.
    const std::size_t size = kStateSize + sizeof(libusb_transfer) +
                             static_cast<std::size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    char* memory = static_cast<char*>(std::calloc(1, size));
    if (!memory)
        return nullptr;
    auto* t = reinterpret_cast<libusb_transfer*>(memory + kStateSize);
    t->num_iso_packets = iso_packets;
    return t;
}

// Must not be called for a transfer that is in flight: pending would keep the pointer.
void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer)
{
    if (!transfer)
        return;
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) && transfer->buffer)
        std::free(transfer->buffer);
    std::free(reinterpret_cast<char*>(transfer) - kStateSize);
}

// The daemon is asked right here and the outcome is stored at once; what remains for HandleEvents
// is to report it when due. The buffer may thus be filled before the callback runs, but the result
// counts only from then on.
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer)
{
    if (!transfer || !transfer->dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    TransferState* s = StateOf(transfer);
    if (s->in_flight)
        return LIBUSB_ERROR_BUSY;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_CONTROL)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    if (transfer->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE) || !transfer->buffer)
        return LIBUSB_ERROR_INVALID_PARAM;
    const unsigned char* setup = transfer->buffer;
    const std::uint8_t rt = setup[0];
    const std::uint8_t req = setup[1];
    // The setup packet is little endian: bytes 0x02 and 0x03 give 0x0302. The shift binds tighter
    // than the or.
    const std::uint16_t val = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    const std::uint16_t idx = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    const std::uint16_t len = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    if (transfer->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE + len))
        return LIBUSB_ERROR_INVALID_PARAM;
    libusb_device* dev = transfer->dev_handle->dev;
    ControlAnswer a = Control(dev, rt, req, val, idx, len, transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE);
    // Only a missing device fails the submit itself. Other errors are reported through the
    // transfer's status, and the submit succeeds.
    if (a.code == LIBUSB_ERROR_NO_DEVICE)
        return LIBUSB_ERROR_NO_DEVICE;
    const std::int64_t now = NowMs();
    transfer->actual_length = 0;
    s->watch_presence = false;
    s->ctx = dev->ctx;
    if (a.code == LIBUSB_ERROR_PIPE) {
        s->status = LIBUSB_TRANSFER_STALL;
        s->due = now;
    } else if (a.code < 0) {
        s->status = LIBUSB_TRANSFER_ERROR;
        s->due = now;
    } else if (a.no_answer) {
        s->status = LIBUSB_TRANSFER_TIMED_OUT;
        // Without a timeout only a cancel or the device leaving ends the transfer. The watch makes
        // HandleEvents look for the latter.
        s->due = transfer->timeout ? now + transfer->timeout : kNever;
        s->watch_presence = true;
    } else {
        s->status = LIBUSB_TRANSFER_COMPLETED;
        s->due = now + a.latency_ms;
        if (rt & 0x80) {
            const std::size_t n = std::min<std::size_t>(a.data.size(), len);
            std::memcpy(transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE, a.data.data(), n);
            transfer->actual_length = static_cast<int>(n);
        } else {
            transfer->actual_length = a.code;
        }
    }
    // Set before the transfer becomes visible on pending: another thread may finish it right after
    // the push and clear the flag, which must not be undone here.
    s->in_flight = true;
    {
        std::lock_guard lock(dev->ctx->mutex);
        dev->ctx->pending.push_back(transfer);
    }
    dev->ctx->cv.notify_all();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer)
{
    if (!transfer)
        return LIBUSB_ERROR_INVALID_PARAM;
    TransferState* s = StateOf(transfer);
    if (!s->in_flight || !s->ctx)
        return LIBUSB_ERROR_NOT_FOUND;
    {
        std::lock_guard lock(s->ctx->mutex);
        // Not on pending means a handler has picked it up, so its real outcome stands and no
        // cancel is reported.
        if (std::find(s->ctx->pending.begin(), s->ctx->pending.end(), transfer) == s->ctx->pending.end())
            return LIBUSB_ERROR_NOT_FOUND;
        // Cancelling only marks the transfer as due; the callback comes from the next event
        // handling, so the program must go on handling events before it frees the transfer.
        s->status = LIBUSB_TRANSFER_CANCELLED;
        s->due = 0;
        s->watch_presence = false;
        transfer->actual_length = 0;
    }
    s->ctx->cv.notify_all();
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer*, uint32_t) {}

uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer*)
{
    return 0;
}

int LIBUSB_CALL libusb_try_lock_events(libusb_context* ctx)
{
    ctx = Ctx(ctx);
    return ctx && ctx->events_lock.try_lock() ? 0 : 1;
}

void LIBUSB_CALL libusb_lock_events(libusb_context* ctx)
{
    if ((ctx = Ctx(ctx)))
        ctx->events_lock.lock();
}

void LIBUSB_CALL libusb_unlock_events(libusb_context* ctx)
{
    if ((ctx = Ctx(ctx))) {
        ctx->events_lock.unlock();
        // Threads in libusb_wait_for_event wake up and can take over the event handling.
        ctx->waiters_cv.notify_all();
    }
}

int LIBUSB_CALL libusb_event_handling_ok(libusb_context*)
{
    return 1;
}

int LIBUSB_CALL libusb_event_handler_active(libusb_context* ctx)
{
    ctx = Ctx(ctx);
    if (!ctx)
        return 0;
    // A mutex cannot be asked whether it is held, so this tries it and lets go at once.
    if (ctx->events_lock.try_lock()) {
        ctx->events_lock.unlock();
        return 0;
    }
    return 1;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx)
{
    if (!(ctx = Ctx(ctx)))
        return;
    {
        std::lock_guard lock(ctx->mutex);
        ctx->interrupted = true;
    }
    ctx->cv.notify_all();
}

void LIBUSB_CALL libusb_lock_event_waiters(libusb_context* ctx)
{
    if ((ctx = Ctx(ctx)))
        ctx->waiters_lock.lock();
}

void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context* ctx)
{
    if ((ctx = Ctx(ctx)))
        ctx->waiters_lock.unlock();
}

int LIBUSB_CALL libusb_wait_for_event(libusb_context* ctx, struct timeval* tv)
{
    if (!(ctx = Ctx(ctx)))
        return 1;
    // The caller already holds waiters_lock from libusb_lock_event_waiters, so it is adopted. The
    // release below leaves it locked for the caller to unlock.
    std::unique_lock<std::mutex> lock(ctx->waiters_lock, std::adopt_lock);
    const auto wait = tv ? std::chrono::milliseconds(tv->tv_sec * 1000 + tv->tv_usec / 1000)
                         : std::chrono::milliseconds(60000);
    const bool woken = ctx->waiters_cv.wait_for(lock, wait) == std::cv_status::no_timeout;
    lock.release();
    return woken ? 0 : 1;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed)
{
    return HandleEvents(ctx, DeadlineAfter(tv), completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv)
{
    return HandleEvents(ctx, DeadlineAfter(tv), nullptr);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx)
{
    return HandleEvents(ctx, NowMs() + 60000, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed)
{
    return HandleEvents(ctx, NowMs() + 60000, completed);
}

int LIBUSB_CALL libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv)
{
    return HandleEvents(ctx, DeadlineAfter(tv), nullptr);
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*)
{
    return 1;
}

int LIBUSB_CALL libusb_get_next_timeout(libusb_context* ctx, struct timeval* tv)
{
    if (!(ctx = Ctx(ctx)) || !tv)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard lock(ctx->mutex);
    // Each pending transfer counts, also one whose answer is ready and waits for its latency.
    // Transfers without a limit add nothing; if there are no others, 0 says there is no time to
    // wait for.
    std::int64_t next = kNever;
    for (libusb_transfer* t : ctx->pending)
        next = std::min(next, StateOf(t)->due);
    if (next == kNever)
        return 0;
    // An overdue transfer gives 0, so the caller handles events at once. 1250 ms left becomes 1 s
    // and 250000 us.
    const std::int64_t left = std::max<std::int64_t>(0, next - NowMs());
    tv->tv_sec = static_cast<decltype(tv->tv_sec)>(left / 1000);
    tv->tv_usec = static_cast<decltype(tv->tv_usec)>((left % 1000) * 1000);
    return 1;
}

const struct libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*)
{
    // There are no file descriptors to watch, so the list is just the closing null. It comes from
    // calloc to match the free in libusb_free_pollfds.
    return static_cast<const libusb_pollfd**>(std::calloc(1, sizeof(libusb_pollfd*)));
}

void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd** pollfds)
{
    std::free(const_cast<libusb_pollfd**>(pollfds));
}

void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context*, libusb_pollfd_added_cb, libusb_pollfd_removed_cb, void*) {}

// Programs learn of arrivals and departures by listing again. No callback is registered, so the
// two functions below have nothing to undo or return.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context*, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void*, libusb_hotplug_callback_handle*)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context*, libusb_hotplug_callback_handle) {}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context*, libusb_hotplug_callback_handle)
{
    return nullptr;
}

}  // extern "C"
