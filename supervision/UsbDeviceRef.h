#pragma once
// A counted reference to a libusb device: taken on construction, released
// on destruction.

#include <utility>

#include <libusb.h>

class UsbDeviceRef {
public:
    UsbDeviceRef() = default;
    explicit UsbDeviceRef(libusb_device* device) : device_(device ? libusb_ref_device(device) : nullptr) {}
    ~UsbDeviceRef() { Reset(); }
    UsbDeviceRef(UsbDeviceRef&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}
    UsbDeviceRef& operator=(UsbDeviceRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            device_ = std::exchange(other.device_, nullptr);
        }
        return *this;
    }
    // A copy takes a reference of its own.
    UsbDeviceRef(const UsbDeviceRef& other) : UsbDeviceRef(other.device_) {}
    UsbDeviceRef& operator=(const UsbDeviceRef& other)
    {
        if (this != &other)
            *this = UsbDeviceRef(other);
        return *this;
    }

    libusb_device* get() const { return device_; }
    void Reset()
    {
        if (device_)
            libusb_unref_device(std::exchange(device_, nullptr));
    }

private:
    libusb_device* device_ = nullptr;
};

// An open device handle, closed on destruction; null when opening failed.
class UsbHandle {
public:
    explicit UsbHandle(libusb_device* device)
    {
        if (device && libusb_open(device, &handle_) != LIBUSB_SUCCESS)
            handle_ = nullptr;
    }
    ~UsbHandle() { Close(); }
    void Close()
    {
        if (handle_)
            libusb_close(std::exchange(handle_, nullptr));
    }
    UsbHandle(const UsbHandle&) = delete;
    UsbHandle& operator=(const UsbHandle&) = delete;

    libusb_device_handle* get() const { return handle_; }

private:
    libusb_device_handle* handle_ = nullptr;
};
