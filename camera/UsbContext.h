#pragma once
// The USB library context of the process. The USB thread creates it when it
// starts and publishes it here; the control channel handles its events on it.

struct libusb_context;

// The published context; null until the USB thread has published one (libusb
// then uses its default context).
libusb_context* UsbContext();

// Makes the context the one every later exchange uses.
void PublishUsbContext(libusb_context* context);
