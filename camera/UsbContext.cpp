/*
 * Passes the USB context between threads; release and acquire ordering makes everything written
 * before publication visible to readers.
 */
#include "camera/UsbContext.h"

#include <atomic>

namespace {
std::atomic<libusb_context*> published{nullptr};
}

libusb_context* UsbContext()
{
    return published.load(std::memory_order_acquire);
}

void PublishUsbContext(libusb_context* context)
{
    published.store(context, std::memory_order_release);
}
