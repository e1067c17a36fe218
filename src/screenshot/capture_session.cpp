/*
 * Fetches rectangles of the X screen and keeps the connection and its shared memory for the next
 * capture. A grab connects if necessary, asks for the pixels through a shared segment, and turns
 * to a plain image reply when that fails and the chosen method allows it. If the connection turns
 * out to be dead, the grab starts over once on a new one. The pixels handed out point into the
 * segment or the stored reply, so the next grab may overwrite or free them. Session methods do not
 * lock the session's mutex themselves; that is left to the caller.
 */
#include "screenshot/capture_detail.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace screenshot::detail {

// A System V segment for the server to write into. The attach request is sent without waiting
// for its answer: a server that cannot attach (a remote display) makes the GetImage that follows
// fail, and the session falls back to the plain request.
class SharedSegment {
public:
  // Failures are kept in error_ instead of thrown. Each early return leaves the members in a state
  // the destructor can clean up, and usable() becomes true only when the attach request has been
  // queued.
  SharedSegment(const X11Connection& connection, std::size_t size)
      : connection_(connection), size_(size) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) {
      error_ = std::string("shmget: ") + std::strerror(errno);
      return;
    }
    void* address = shmat(id_, nullptr, 0);
    // shmat reports failure with the address -1, not with a null pointer.
    if (address == reinterpret_cast<void*>(-1)) {
      error_ = std::string("shmat: ") + std::strerror(errno);
      return;
    }
    address_ = static_cast<std::uint8_t*>(address);
    segment_ = xcb_generate_id(connection.get());
    // The last argument is read-only; it is 0 because the server has to write the pixels into the
    // segment.
    xcb_shm_attach(connection.get(), segment_, static_cast<std::uint32_t>(id_), 0);
    attachSent_ = true;
  }

  ~SharedSegment() {
    if (attachSent_) {
      xcb_shm_detach(connection_.get(), segment_);
      // xcb buffers requests, so without a flush the server might keep the memory attached until
      // something else is sent.
      xcb_flush(connection_.get());
    }
    if (address_ != nullptr) {
      shmdt(address_);
    }
    // Still needed when no capture ever succeeded, since then the id has not been removed and the
    // segment would outlive the process.
    removeId();
  }

  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  bool usable() const { return attachSent_; }
  const std::string& error() const { return error_; }
  std::uint8_t* address() const { return address_; }
  std::size_t size() const { return size_; }
  xcb_shm_seg_t segment() const { return segment_; }

  // Once the server has answered a request that used the segment, it has attached it, so the id
  // can go: nothing is left behind even if this process is killed.
  void serverAttached() {
    if (!confirmed_) {
      confirmed_ = true;
      // Not possible earlier, because the server looks the segment up by this id when it attaches.
      // Memory that is already attached stays usable after the id is removed, until the last side
      // detaches.
      removeId();
      // Fault in our side of the fresh pages in one call rather than one fault per page.
      madvise(address_, size_, 22 /* MADV_POPULATE_READ, Linux 5.14 */);
    }
  }

private:
  // Runs both after the first successful capture and in the destructor; the -1 makes the second
  // call do nothing.
  void removeId() {
    if (id_ >= 0) {
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
    }
  }

  // Only a reference, used again in the destructor, so the segment must be destroyed before the
  // connection.
  const X11Connection& connection_;
  std::size_t size_ = 0;
  int id_ = -1;
  std::uint8_t* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attachSent_ = false;
  bool confirmed_ = false;
  std::string error_;
};

namespace {

// xcb caches the answer per connection, so asking before each grab costs at most one round trip.
// The reply belongs to xcb and must not be freed.
bool serverOffersSharedMemory(const X11Connection& connection) {
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection.get(), &xcb_shm_id);
  return extension != nullptr && extension->present;
}

std::expected<Rectangle, std::string> boundsOn(const X11Connection& connection, int index) {
  xcb_connection_t* c = connection.get();
  const xcb_screen_t* screen = connection.screen();
  int monitorCount = 0;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr != nullptr && randr->present) {
    // Both requests go out together; a server older than RandR 1.5 answers the second with an
    // error, which only means it reports no monitors.
    const auto versionCookie =
        xcb_randr_query_version(c, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION);
    // The 1 asks for active monitors only.
    const auto monitorsCookie = xcb_randr_get_monitors(c, connection.root(), 1);
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, versionCookie, nullptr));
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, monitorsCookie, &rawError));
    // An error asked for through a pointer has to be freed by the caller, so it is wrapped even
    // though its content is not used.
    Reply<xcb_generic_error_t> error(rawError);
    // Version 1.5 or later passes: 1.4 does not, 1.6 and 2.0 do.
    const bool hasMonitors =
        version && (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 5));
    if (hasMonitors && monitors) {
      int current = 0;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it), ++current) {
        if (current == index) {
          return Rectangle{it.data->x, it.data->y, it.data->width, it.data->height};
        }
      }
      // Reached only when no monitor matched, so `current` is now the full count. With two
      // monitors, index 2 ends in "display index 2 out of range (2 displays)".
      monitorCount = current;
    }
  }
  if (monitorCount == 0 && index == 0) {
    return Rectangle{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  }
  return std::unexpected("display index " + std::to_string(index) + " out of range (" +
                         std::to_string(std::max(monitorCount, 1)) + " displays)");
}

} // namespace

// Nothing is opened here; the first call that needs the server connects, so a bad display name
// shows up only then.
CaptureSession::CaptureSession(std::string displayName, CaptureMethod method)
    : displayName_(std::move(displayName)), method_(method) {}

CaptureSession::~CaptureSession() {
  reset();
}

// sharedMemoryRefused_ is kept on purpose of the flow in grab: a session that has once fallen back
// goes on using GetImage after it reconnects.
void CaptureSession::reset() {
  lastImage_.reset();
  segment_.reset(); // before the connection it refers to
  connection_.reset();
}

// A session without a connection does not count as broken. An xcb connection never recovers from
// an error, so dropping it is the only way on.
bool CaptureSession::broken() const {
  return connection_ && xcb_connection_has_error(connection_->get()) != 0;
}

// Cheap to repeat: a working connection is kept, a dead one is replaced, and after success
// connection_ holds a value the caller can use.
std::expected<void, std::string> CaptureSession::connect() {
  if (broken()) {
    reset();
  }
  if (connection_) {
    return {};
  }
  auto opened = X11Connection::Open(displayName_);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  connection_.emplace(std::move(*opened));
  return {};
}

std::expected<Rectangle, std::string> CaptureSession::screenRectangle() {
  if (auto connected = connect(); !connected) {
    return std::unexpected(connected.error());
  }
  return Rectangle{0, 0, connection_->screen()->width_in_pixels,
                   connection_->screen()->height_in_pixels};
}

std::expected<Rectangle, std::string> CaptureSession::displayBounds(int index) {
  // A connection kept from an earlier capture may have died with its server; one fresh attempt.
  for (int attempt = 0;; ++attempt) {
    if (auto connected = connect(); !connected) {
      return std::unexpected(connected.error());
    }
    auto bounds = boundsOn(*connection_, index);
    // An error on a live connection, such as an index out of range, is final. Only a dead
    // connection leads to a second round, in which connect() replaces it.
    if (bounds || attempt > 0 || !broken()) {
      return bounds;
    }
  }
}

std::expected<int, std::string> CaptureSession::displayUnderPointer() {
  if (auto connected = connect(); !connected) {
    return std::unexpected(connected.error());
  }
  xcb_connection_t* c = connection_->get();
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
  if (!pointer) {
    return std::unexpected(std::string("the pointer's position is unknown"));
  }
  // Monitors are few; the first that holds the pointer is the one (monitors may overlap).
  constexpr int kMostDisplays = 64;
  for (int index = 0; index < kMostDisplays; ++index) {
    const auto bounds = boundsOn(*connection_, index);
    // An index past the last display gives an error, which ends the search.
    if (!bounds) {
      break;
    }
    // The right and bottom edges are excluded: with two 1920-wide monitors side by side, x = 1919
    // is on the first and x = 1920 on the second.
    if (pointer->root_x >= bounds->x && pointer->root_x < bounds->x + bounds->width &&
        pointer->root_y >= bounds->y && pointer->root_y < bounds->y + bounds->height) {
      return index;
    }
  }
  // The pointer can be in a gap that no monitor covers.
  return 0;
}

std::expected<ServerPixels, std::string> CaptureSession::grab(const Rectangle& rect) {
  for (int attempt = 0;; ++attempt) {
    if (auto connected = connect(); !connected) {
      return std::unexpected(connected.error());
    }
    const PixelFormat& format = connection_->rootFormat();
    // Only whole bytes per pixel are accepted, that is 8, 16, 24 or 32 bits.
    if (format.bitsPerPixel % 8 != 0 || format.bitsPerPixel < 8 || format.bitsPerPixel > 32) {
      return std::unexpected("unsupported pixel format: " + std::to_string(format.bitsPerPixel) +
                             " bits per pixel");
    }
    // Starts out as an error, so the GetImage step below also runs when shared memory was not
    // tried at all.
    std::expected<ServerPixels, std::string> pixels = std::unexpected(std::string());
    const bool trySharedMemory = method_ != CaptureMethod::GetImage && !sharedMemoryRefused_ &&
                                 serverOffersSharedMemory(*connection_);
    if (trySharedMemory) {
      pixels = grabWithSharedMemory(rect);
      // A failure on a dead connection says nothing about shared memory, so it must not set the
      // refusal flag; the next round may try the segment again.
      if (!pixels && !broken()) {
        if (method_ == CaptureMethod::SharedMemory) {
          return pixels;
        }
        // The server would not share memory with us (a remote display, say): from now on
        // this session asks for the pixels in the reply.
        sharedMemoryRefused_ = true;
        segment_.reset();
      }
    } else if (method_ == CaptureMethod::SharedMemory) {
      return std::unexpected("the X server does not offer MIT-SHM");
    }
    if (!pixels && !broken()) {
      pixels = grabWithGetImage(rect);
    }
    // Ends on success, on the second round, or on an error that a new connection would not cure.
    if (pixels || attempt > 0 || !broken()) {
      return pixels;
    }
  }
}

std::expected<ServerPixels, std::string>
CaptureSession::grabWithSharedMemory(const Rectangle& rect) {
  const PixelFormat& format = connection_->rootFormat();
  const std::size_t stride = format.rowStride(rect.width);
  const std::size_t size = stride * static_cast<std::size_t>(rect.height);
  if (!segment_ || segment_->size() < size) {
    // The old segment goes first, so that two screen-sized ones never exist side by side.
    segment_.reset();
    // At least the whole screen, so that captures of other sizes reuse the same pages.
    const std::size_t screenSize = format.rowStride(connection_->screen()->width_in_pixels) *
                                   connection_->screen()->height_in_pixels;
    // On a 1920x1080 screen with 4 bytes per pixel and no row padding this is 8294400 bytes, so a
    // 100x100 capture that needs 40000 leaves room for a full one later.
    segment_ = std::make_unique<SharedSegment>(*connection_, std::max(size, screenSize));
    if (!segment_->usable()) {
      auto error = segment_->error();
      segment_.reset();
      return std::unexpected(error);
    }
  }
  xcb_connection_t* c = connection_->get();
  xcb_generic_error_t* rawError = nullptr;
  // Waiting for the reply is what makes the segment readable: the server answers after it has
  // written the pixels. The casts match the protocol's 16-bit fields, so larger values would be
  // cut off.
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, connection_->root(), static_cast<std::int16_t>(rect.x),
                        static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                        static_cast<std::uint16_t>(rect.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        segment_->segment(), 0),
      &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  if (!reply) {
    return std::unexpected("MIT-SHM GetImage failed: " + DescribeXError(error.get()));
  }
  // Only a successful reply proves that the attach worked, so this must stay behind the check
  // above.
  segment_->serverAttached();
  // The pixels are described by the root window's format, which would not fit an image of another
  // depth.
  if (reply->depth != connection_->screen()->root_depth) {
    return std::unexpected("unsupported image depth " + std::to_string(reply->depth));
  }
  return ServerPixels{segment_->address(), stride, rect.width, rect.height, format};
}

std::expected<ServerPixels, std::string> CaptureSession::grabWithGetImage(const Rectangle& rect) {
  const PixelFormat& format = connection_->rootFormat();
  xcb_connection_t* c = connection_->get();
  xcb_generic_error_t* rawError = nullptr;
  // Storing the reply frees the previous one and keeps this one alive, since the returned data
  // pointer leads into it.
  lastImage_.reset(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(),
                    static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                    static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(rect.height),
                    ~0u),
      &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  if (!lastImage_) {
    return std::unexpected("GetImage failed: " + DescribeXError(error.get()));
  }
  if (lastImage_->depth != connection_->screen()->root_depth) {
    return std::unexpected("unsupported image depth " + std::to_string(lastImage_->depth));
  }
  const std::size_t stride = format.rowStride(rect.width);
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(lastImage_.get()));
  // Readers trust stride and height, so a short reply would make them run past its end: 100x10 at
  // 4 bytes per pixel needs 4000 bytes.
  if (length < stride * static_cast<std::size_t>(rect.height)) {
    return std::unexpected("GetImage returned " + std::to_string(length) + " bytes, expected " +
                           std::to_string(stride * static_cast<std::size_t>(rect.height)));
  }
  return ServerPixels{xcb_get_image_data(lastImage_.get()), stride, rect.width, rect.height,
                      format};
}

std::expected<CaptureSession*, std::string> SharedSession(const std::string& displayName) {
  // The resolved name is the key, so an empty name and the same display given explicitly share one
  // session.
  const std::string resolved = ResolveDisplayName(displayName);
  if (resolved.empty()) {
    return std::unexpected("cannot open display: DISPLAY is not set");
  }
  static std::mutex sessionsMutex;
  // Never destroyed: a capture may still be running in a background thread at exit.
  static auto* sessions = new std::map<std::string, std::unique_ptr<CaptureSession>>;
  // Guards the map alone, not the captures. Sessions are not removed from it, so the returned
  // pointer stays valid after the lock is released.
  std::lock_guard lock(sessionsMutex);
  // Inserts a null entry for a new name. The session itself lives behind a unique_ptr, so its
  // address does not change as the map grows.
  auto& session = (*sessions)[resolved];
  if (!session) {
    session = std::make_unique<CaptureSession>(resolved);
  }
  return session.get();
}

} // namespace screenshot::detail
