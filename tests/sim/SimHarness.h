#pragma once
// One simulator daemon per test process, in a temporary state folder, and
// helpers that speak raw libusb to it the way the camera link does.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <libusb.h>
#include <nlohmann/json.hpp>

namespace simtest {

using Json = nlohmann::ordered_json;
using Block = std::array<std::uint8_t, 256>;

class Daemon {
public:
    static Daemon& Get();
    static bool Started();
    // Replaces the world; the timing defaults are short for tests.
    void Load(Json scenario);
    Json Status();
    Json Camera(const std::string& name);
    // Sends one request; the answer's "ok" or the error text.
    std::string Request(const std::string& op, const std::vector<std::pair<std::string, std::string>>& fields);
    // Runs the command-line tool against this world; its exit code.
    int Tool(const std::string& args);
    std::string ToolOutput(const std::string& args, int* code = nullptr);
    void Restart();
    bool CanThrottle();
    const std::filesystem::path& Dir() const { return dir_; }
    void Shutdown();

private:
    Daemon();
    void Spawn();
    std::filesystem::path dir_;
    int pid_ = -1;
};

// A minimal world: one station with one camera at port 1, and a C: drive.
Json OneCamera(const std::string& camera_id = "10001", const std::string& user_id = "U00001");

struct UsbDevice {
    int bus = 0;
    std::vector<int> path;
    std::uint16_t vid = 0, pid = 0, bcd = 0;
    std::uint16_t parent_vid = 0, parent_pid = 0;
    std::vector<int> parent_path;
};

class Usb {
public:
    Usb();
    ~Usb();
    std::vector<UsbDevice> List();
    // Opens the device at the port path; nullptr when there is none.
    libusb_device_handle* Open(int bus, const std::vector<int>& path);
    libusb_context* ctx() { return ctx_; }

private:
    libusb_context* ctx_ = nullptr;
};

struct Exchange {
    int out_result = 0;
    int in_submit = 0;
    int in_status = -1;   // libusb_transfer_status of the IN transfer
    double in_seconds = 0;
    Block answer{};       // the block after the exchange (request bytes if nothing came back)
};

// One OUT request with the block, then the asynchronous IN request with a
// 2000 ms timeout, waiting in libusb_handle_events.
Exchange Transfer(libusb_context* ctx, libusb_device_handle* h, Block block);

Block CommandBlock(int command, const std::vector<std::uint8_t>& payload = {});
Block AuthBlock(const std::string& password);

// Authentication followed by the command; the command's exchange, or the
// authentication's when that failed.
Exchange Authenticated(libusb_context* ctx, libusb_device_handle* h, const std::string& password, int command,
                       const std::vector<std::uint8_t>& payload = {});

// Waits up to the bound until the predicate holds.
bool WaitFor(const std::function<bool()>& predicate, int bound_ms = 8000);

}  // namespace simtest
