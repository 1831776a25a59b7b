// Lists the USB devices as a program linked against libusb sees them:
// "bus path vid:pid bcd parent-vid:pid", one device per line.

#include <cstdio>

#include <libusb.h>

// Starts libusb, prints the library's description and then one line per device, so that a test can
// compare the text; it returns 1 only when the start fails.
int main()
{
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        std::puts("init failed");
        return 1;
    }
    std::printf("library %s\n", libusb_get_version()->describe);
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        // USB allows at most seven ports in a path, so eight entries suffice.
        uint8_t path[8];
        int len = libusb_get_port_numbers(list[i], path, 8);
        std::printf("%d ", libusb_get_bus_number(list[i]));
        for (int k = 0; k < len; ++k)
            std::printf(k ? ".%d" : "%d", path[k]);
        libusb_device* parent = libusb_get_parent(list[i]);
        // Stays zeroed for a root hub, which prints 0000:0000 as its parent.
        libusb_device_descriptor pd{};
        if (parent)
            libusb_get_device_descriptor(parent, &pd);
        std::printf(" %04x:%04x %04x %04x:%04x\n", d.idVendor, d.idProduct, d.bcdDevice, pd.idVendor, pd.idProduct);
    }
    // A negative n is an error code: nothing was listed.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return 0;
}
