/*
 * Serves a simulated USB device to QEMU over one socket connection, with the usbredir parser
 * between the raw bytes and the device object. Accept() sets up the connection and a parser.
 * Read() lets the parser pull bytes through OnRead and run a callback for each packet, and the
 * callbacks queue replies that Write() sends through OnWrite. Transfers the device can't answer
 * yet are remembered by id: Pump() retries the bulk ones, while control ones wait for a cancel.
 * Close() forgets the device, so it must be plugged again after the next hello.
 */
#include "sim/RedirPort.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <usbredirparser.h>

namespace sim {

namespace {

constexpr char kVersion[] = "tesrin-sim usb-redir";

// usbredir numbers endpoints 0..15 out and 16..31 in.
int EndpointIndex(std::uint8_t address)
{
    // Bit 7 marks an IN address and lands on bit 4: 0x81 gives 0x10 | 1 = 17, while 0x02 stays 2.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

}  // namespace

// The parser comes from the library's own create call, so it must go back through the matching
// destroy, not through delete.
void RedirPort::ParserDeleter::operator()(usbredirparser* p) const
{
    usbredirparser_destroy(p);
}

RedirPort::RedirPort(const std::filesystem::path& socket) : listener_(Listener::OnUnixSocket(socket)) {}

// No disconnect is sent here. Members go in reverse order of declaration, so the parser is
// destroyed before the descriptor its callbacks use.
RedirPort::~RedirPort() = default;

int RedirPort::ListenFd() const
{
    return listener_->fd();
}

// Tells the poll loop whether to wait for writability. Output stays queued when the socket is
// full, and a later Write() picks it up.
bool RedirPort::WantsWrite() const
{
    return parser_ && usbredirparser_has_data_to_write(parser_.get()) > 0;
}

// A connected socket is not enough: greeted_ turns true in OnHello, and Close() and Greet() clear
// it again.
bool RedirPort::Ready() const
{
    return parser_ && greeted_;
}

void RedirPort::Accept()
{
    const int fd = listener_->Accept();
    if (fd < 0)
        return;
    // A new connection replaces the old one. Held transfers go too, since their ids belong to the
    // old connection.
    Close();
    // QEMU's side never waits for ours: non-blocking, or the device never attaches.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The descriptor has to be in place before Greet(), whose closing Write() already sends the
    // hello through OnWrite.
    connection_.Reset(fd);
    Greet();
}

// The order matters: priv and the callbacks are set first, then usbredirparser_init() queues the
// hello, then Write() sends it.
void RedirPort::Greet()
{
    usbredirparser* p = usbredirparser_create();
    parser_.reset(p);
    p->priv = this;
    p->read_func = OnRead;
    p->write_func = OnWrite;
    p->hello_func = OnHello;
    p->reset_func = OnReset;
    p->set_configuration_func = OnSetConfiguration;
    p->get_configuration_func = OnGetConfiguration;
    p->set_alt_setting_func = OnSetAltSetting;
    p->get_alt_setting_func = OnGetAltSetting;
    p->cancel_data_packet_func = OnCancel;
    p->control_packet_func = OnControl;
    p->bulk_packet_func = OnBulk;
    // The parser calls every callback of a packet it receives: what a
    // camera does not take is taken and dropped.
    p->log_func = [](void*, int, const char*) {};
    p->device_connect_func = [](void*, usb_redir_device_connect_header*) {};
    p->device_disconnect_func = [](void*) {};
    p->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
    p->ep_info_func = [](void*, usb_redir_ep_info_header*) {};
    p->configuration_status_func = [](void*, std::uint64_t, usb_redir_configuration_status_header*) {};
    p->alt_setting_status_func = [](void*, std::uint64_t, usb_redir_alt_setting_status_header*) {};
    p->start_iso_stream_func = [](void*, std::uint64_t, usb_redir_start_iso_stream_header*) {};
    p->stop_iso_stream_func = [](void*, std::uint64_t, usb_redir_stop_iso_stream_header*) {};
    p->iso_stream_status_func = [](void*, std::uint64_t, usb_redir_iso_stream_status_header*) {};
    p->start_interrupt_receiving_func = [](void*, std::uint64_t, usb_redir_start_interrupt_receiving_header*) {};
    p->stop_interrupt_receiving_func = [](void*, std::uint64_t, usb_redir_stop_interrupt_receiving_header*) {};
    p->interrupt_receiving_status_func = [](void*, std::uint64_t, usb_redir_interrupt_receiving_status_header*) {};
    p->alloc_bulk_streams_func = [](void*, std::uint64_t, usb_redir_alloc_bulk_streams_header*) {};
    p->free_bulk_streams_func = [](void*, std::uint64_t, usb_redir_free_bulk_streams_header*) {};
    p->bulk_streams_status_func = [](void*, std::uint64_t, usb_redir_bulk_streams_status_header*) {};
    p->filter_reject_func = [](void*) {};
    p->filter_filter_func = [](void*, usbredirfilter_rule*, int) {};
    p->device_disconnect_ack_func = [](void*) {};
    p->start_bulk_receiving_func = [](void*, std::uint64_t, usb_redir_start_bulk_receiving_header*) {};
    p->stop_bulk_receiving_func = [](void*, std::uint64_t, usb_redir_stop_bulk_receiving_header*) {};
    p->bulk_receiving_status_func = [](void*, std::uint64_t, usb_redir_bulk_receiving_status_header*) {};
    // This packet and the next two carry a data buffer that belongs to the callback, so dropping
    // them still means giving the buffer back; an empty handler would leak it.
    p->iso_packet_func = [](void* priv, std::uint64_t, usb_redir_iso_packet_header*, std::uint8_t* data, int) {
        usbredirparser_free_packet_data(static_cast<RedirPort*>(priv)->parser_.get(), data);
    };
    p->interrupt_packet_func = [](void* priv, std::uint64_t, usb_redir_interrupt_packet_header*, std::uint8_t* data,
                                  int) { usbredirparser_free_packet_data(static_cast<RedirPort*>(priv)->parser_.get(), data); };
    p->buffered_bulk_packet_func = [](void* priv, std::uint64_t, usb_redir_buffered_bulk_packet_header*,
                                      std::uint8_t* data, int) {
        usbredirparser_free_packet_data(static_cast<RedirPort*>(priv)->parser_.get(), data);
    };
    // A capability takes effect only if both sides name it. These cover the device version in the
    // connect message, the packet sizes in the endpoint info, 64-bit ids and the high half of bulk
    // lengths.
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    // The usb_host flag makes this side the one that has the device, so the parser accepts
    // requests such as reset and set-configuration from the peer.
    usbredirparser_init(p, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    greeted_ = false;
    // Still true if the last connection broke; left so, the first Read() would close the new one.
    closed_ = false;
    Write();
}

void RedirPort::Close()
{
    // OnRead and OnWrite only set closed_ and leave this call to Read() and Write(): destroying
    // the parser inside one of its own callbacks would free it while in use.
    parser_.reset();
    connection_.Reset();
    greeted_ = false;
    device_ = nullptr;
    held_controls_.clear();
    held_bulk_.clear();
}

void RedirPort::Read()
{
    if (!parser_)
        return;
    const int r = usbredirparser_do_read(parser_.get());
    // A parse error has a different result code and does not close the connection.
    if (closed_ || r == usbredirparser_read_io_error) {
        Close();
        return;
    }
    // The callbacks only queue their replies; this sends them.
    Write();
}

void RedirPort::Write()
{
    if (parser_ && usbredirparser_has_data_to_write(parser_.get()) > 0 &&
        usbredirparser_do_write(parser_.get()) == usbredirparser_write_io_error && closed_)
        Close();
}

void RedirPort::Plug(RedirDevice* device)
{
    Unplug();
    // Before the peer's hello nothing is remembered or sent, so the caller has to check Ready()
    // first or Plugged() afterwards. A null device amounts to Unplug().
    if (!device || !Ready())
        return;
    device_ = device;
    configuration_ = 0;
    const RedirDevice::Identity id = device->Describe();

    // The protocol wants interface and endpoint info ahead of the connect message, so that the
    // peer knows the layout when it attaches the device.
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = id.interface_class;
    interfaces.interface_subclass[0] = id.interface_subclass;
    interfaces.interface_protocol[0] = id.interface_protocol;
    usbredirparser_send_interface_info(parser_.get(), &interfaces);

    usb_redir_ep_info_header endpoints{};
    // Zero means a control endpoint in this enum, so unused slots must be marked invalid
    // explicitly.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), usb_redir_type_invalid);
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = 64;
    for (const RedirDevice::Endpoint& e : id.bulk) {
        const int i = EndpointIndex(e.address);
        endpoints.type[i] = usb_redir_type_bulk;
        endpoints.max_packet_size[i] = e.max_packet;
    }
    usbredirparser_send_ep_info(parser_.get(), &endpoints);

    usb_redir_device_connect_header connect{};
    connect.speed = usb_redir_speed_full;  // QEMU's hubs are full-speed hubs
    connect.vendor_id = id.vid;
    connect.product_id = id.pid;
    connect.device_version_bcd = id.bcd;
    usbredirparser_send_device_connect(parser_.get(), &connect);
    Write();
}

// Held transfers get no reply of their own; the disconnect ends them. With no device plugged
// nothing is sent, so a second call is harmless.
void RedirPort::Unplug()
{
    if (!device_)
        return;
    device_ = nullptr;
    held_controls_.clear();
    held_bulk_.clear();
    if (parser_) {
        usbredirparser_send_device_disconnect(parser_.get());
        Write();
    }
}

void RedirPort::Pump()
{
    if (!device_ || held_bulk_.empty())
        return;
    // Swapped out so that transfers still without data can go back into held_bulk_ during the
    // loop. Arrival order is kept: with A, B and C held and data only for B, A and C remain in
    // that order.
    std::vector<Held> waiting;
    waiting.swap(held_bulk_);
    for (const Held& held : waiting) {
        if (std::optional<Bytes> data = device_->BulkIn(held.endpoint, held.length))
            SendBulk(held, *data, usb_redir_success);
        else
            held_bulk_.push_back(held);
    }
    Write();
}

// Only queues the reply; the caller's side sends it with Write(). The length is split over two
// 16-bit fields: 70000 bytes become 4464 in length and 1 in length_high, as 65536 + 4464 = 70000.
void RedirPort::SendBulk(const Held& held, const Bytes& data, int status)
{
    usb_redir_bulk_packet_header h{};
    h.endpoint = held.endpoint;
    h.status = static_cast<std::uint8_t>(status);
    h.length = static_cast<std::uint16_t>(data.size());
    h.length_high = static_cast<std::uint16_t>(data.size() >> 16);
    usbredirparser_send_bulk_packet(parser_.get(), held.id, &h, const_cast<std::uint8_t*>(data.data()),
                                    static_cast<int>(data.size()));
}

// ---------------------------------------------------------------------------
// The parser's callbacks

int RedirPort::OnRead(void* priv, std::uint8_t* data, int count)
{
    auto* self = static_cast<RedirPort*>(priv);
    const ssize_t n = ::recv(self->connection_.get(), data, static_cast<std::size_t>(count), 0);
    if (n > 0)
        return static_cast<int>(n);
    // 0 tells the parser there is nothing more for now; it keeps a partly read packet until the
    // next Read().
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    // Also reached when recv() returns 0, the peer's orderly close, where errno says nothing.
    self->closed_ = true;  // QEMU went away
    return -1;
}

int RedirPort::OnWrite(void* priv, std::uint8_t* data, int count)
{
    auto* self = static_cast<RedirPort*>(priv);
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(self->connection_.get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    self->closed_ = true;
    return -1;
}

void RedirPort::OnHello(void* priv, usb_redir_hello_header*)
{
    static_cast<RedirPort*>(priv)->greeted_ = true;
}

void RedirPort::OnReset(void* priv)
{
    auto* self = static_cast<RedirPort*>(priv);
    // Reads held from before the reset get no answer. Held control ids stay, so a cancel for one
    // still gets its reply.
    self->held_bulk_.clear();
    if (self->device_)
        self->device_->Reset();
}

// Any configuration number is accepted and only remembered for OnGetConfiguration(); the device is
// not told.
void RedirPort::OnSetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h)
{
    auto* self = static_cast<RedirPort*>(priv);
    self->configuration_ = h->configuration;
    usb_redir_configuration_status_header status{usb_redir_success, h->configuration};
    usbredirparser_send_configuration_status(self->parser_.get(), id, &status);
}

void RedirPort::OnGetConfiguration(void* priv, std::uint64_t id)
{
    auto* self = static_cast<RedirPort*>(priv);
    usb_redir_configuration_status_header status{usb_redir_success, self->configuration_};
    usbredirparser_send_configuration_status(self->parser_.get(), id, &status);
}

void RedirPort::OnSetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h)
{
    auto* self = static_cast<RedirPort*>(priv);
    // Only alternate setting 0 is accepted. A request for 1 gets usb_redir_inval, and the status
    // still reports 0 as the setting in force.
    usb_redir_alt_setting_status_header status{h->alt == 0 ? std::uint8_t(usb_redir_success)
                                                           : std::uint8_t(usb_redir_inval),
                                               h->interface, 0};
    usbredirparser_send_alt_setting_status(self->parser_.get(), id, &status);
}

void RedirPort::OnGetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h)
{
    auto* self = static_cast<RedirPort*>(priv);
    usb_redir_alt_setting_status_header status{usb_redir_success, h->interface, 0};
    usbredirparser_send_alt_setting_status(self->parser_.get(), id, &status);
}

// Looks among the held controls first, then the held bulk reads. An id in neither has nothing
// waiting, so nothing is sent.
void RedirPort::OnCancel(void* priv, std::uint64_t id)
{
    auto* self = static_cast<RedirPort*>(priv);
    if (self->held_controls_.erase(id)) {
        usb_redir_control_packet_header h{};
        h.status = usb_redir_cancelled;
        usbredirparser_send_control_packet(self->parser_.get(), id, &h, nullptr, 0);
        return;
    }
    auto it = std::find_if(self->held_bulk_.begin(), self->held_bulk_.end(),
                           [&](const Held& held) { return held.id == id; });
    if (it != self->held_bulk_.end()) {
        // Copied before erase() invalidates the iterator, because SendBulk() still needs the id
        // and endpoint.
        const Held held = *it;
        self->held_bulk_.erase(it);
        self->SendBulk(held, {}, usb_redir_cancelled);
    }
}

void RedirPort::OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
                          int length)
{
    auto* self = static_cast<RedirPort*>(priv);
    // The packet data belongs to this callback. Copying it and giving it back at once means that
    // no return below has to free it.
    const Bytes out(data, data + std::max(length, 0));
    usbredirparser_free_packet_data(self->parser_.get(), data);
    usb_redir_control_packet_header reply = *h;
    std::optional<RedirDevice::Reply> answer;
    if (self->device_)
        answer = self->device_->Control(h->requesttype, h->request, h->value, h->index, h->length, out);
    else
        answer = RedirDevice::Reply{true, {}};
    // The id is kept only so that OnCancel() can answer it; Pump() does not retry controls.
    if (!answer) {
        self->held_controls_.insert(id);
        return;
    }
    if (answer->stall) {
        reply.status = usb_redir_stall;
        reply.length = 0;
        usbredirparser_send_control_packet(self->parser_.get(), id, &reply, nullptr, 0);
        return;
    }
    reply.status = usb_redir_success;
    // Bit 7 means device to host. The answer is cut to what the host asked for: 18 bytes for a
    // request of 8 go out as 8, while a shorter answer goes out whole.
    if (h->requesttype & 0x80) {
        Bytes in = std::move(answer->data);
        in.resize(std::min<std::size_t>(in.size(), h->length));
        reply.length = static_cast<std::uint16_t>(in.size());
        usbredirparser_send_control_packet(self->parser_.get(), id, &reply, in.data(), static_cast<int>(in.size()));
    } else {
        // Host to device: length keeps the requested count, which reports all of it as taken, and
        // no data follows.
        usbredirparser_send_control_packet(self->parser_.get(), id, &reply, nullptr, 0);
    }
}

void RedirPort::OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
                       int length)
{
    auto* self = static_cast<RedirPort*>(priv);
    // The cast widens the high half before the shift: length 0 with length_high 1 gives 65536.
    const std::uint32_t requested = h->length | static_cast<std::uint32_t>(h->length_high) << 16;
    const Held held{id, h->endpoint, requested};
    // Fails at once instead of holding the transfer, since Pump() does nothing without a device.
    if (!self->device_) {
        usbredirparser_free_packet_data(self->parser_.get(), data);
        self->SendBulk(held, {}, usb_redir_ioerror);
        return;
    }
    if (!(h->endpoint & 0x80)) {
        // The device sees the parser's own buffer, freed right after, so BulkOut() must not keep
        // the pointer.
        self->device_->BulkOut(h->endpoint, data, static_cast<std::size_t>(std::max(length, 0)));
        usbredirparser_free_packet_data(self->parser_.get(), data);
        usb_redir_bulk_packet_header done = *h;
        done.status = usb_redir_success;
        usbredirparser_send_bulk_packet(self->parser_.get(), id, &done, nullptr, 0);
        return;
    }
    usbredirparser_free_packet_data(self->parser_.get(), data);
    // An empty optional holds the read for Pump(); empty Bytes are an answer and go out as a
    // zero-length success.
    if (std::optional<Bytes> in = self->device_->BulkIn(h->endpoint, requested))
        self->SendBulk(held, *in, usb_redir_success);
    else
        self->held_bulk_.push_back(held);
}

}  // namespace sim
