#include "screenshot/capture.h"
#include "screenshot/capture_detail.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace screenshot {
namespace detail {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel channelOf(std::uint32_t mask) {
  if (mask == 0) {
    return {};
  }
  return {std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t scaleTo8Bits(std::uint32_t pixel, Channel channel) {
  if (channel.bits == 0) {
    return 0;
  }
  const std::uint32_t value = (pixel >> channel.shift) & ((1u << channel.bits) - 1u);
  if (channel.bits >= 8) {
    return static_cast<std::uint8_t>(value >> (channel.bits - 8));
  }
  return static_cast<std::uint8_t>(value * 255u / ((1u << channel.bits) - 1u));
}

std::uint32_t readPixel(const std::uint8_t* p, int bytesPerPixel, bool lsbFirst) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytesPerPixel; ++i) {
    const int byteIndex = lsbFirst ? bytesPerPixel - 1 - i : i;
    value = (value << 8) | p[byteIndex];
  }
  return value;
}

// What the X server gave us for the visible part of the rectangle.
struct ServerImage {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
};

// A System V segment that the server attaches too. Only a successful attach makes it usable; it
// is marked for removal at once so that no crash of ours can leak it.
class SharedSegment {
 public:
  SharedSegment(const X11Connection& connection, std::size_t size) : connection_(connection) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) {
      error_ = std::string("shmget: ") + std::strerror(errno);
      return;
    }
    void* address = shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      error_ = std::string("shmat: ") + std::strerror(errno);
      shmctl(id_, IPC_RMID, nullptr);
      id_ = -1;
      return;
    }
    address_ = static_cast<std::uint8_t*>(address);
    segment_ = xcb_generate_id(connection.get());
    Reply<xcb_generic_error_t> attachError(xcb_request_check(
        connection.get(), xcb_shm_attach_checked(connection.get(), segment_, id_, 0)));
    shmctl(id_, IPC_RMID, nullptr);
    if (attachError) {
      error_ = "MIT-SHM attach failed: " + DescribeXError(attachError.get());
      segment_ = 0;
      return;
    }
    attached_ = true;
  }

  ~SharedSegment() {
    if (attached_) {
      xcb_shm_detach(connection_.get(), segment_);
      xcb_flush(connection_.get());
    }
    if (address_ != nullptr) {
      shmdt(address_);
    }
  }

  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  bool usable() const { return attached_; }
  const std::string& error() const { return error_; }
  std::uint8_t* address() const { return address_; }
  xcb_shm_seg_t segment() const { return segment_; }

 private:
  const X11Connection& connection_;
  int id_ = -1;
  std::uint8_t* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
  std::string error_;
};

bool serverOffersSharedMemory(const X11Connection& connection) {
  const xcb_query_extension_reply_t* extension =
      xcb_get_extension_data(connection.get(), &xcb_shm_id);
  return extension != nullptr && extension->present;
}

bool depthMatchesScreen(const X11Connection& connection, std::uint8_t depth) {
  return depth == connection.screen()->root_depth;
}

std::expected<void, std::string> captureWithSharedMemory(const X11Connection& connection,
                                                         const Rectangle& visible,
                                                         RgbaImage& image, int offsetX,
                                                         int offsetY) {
  const PixelFormat& format = connection.rootFormat();
  const std::size_t stride = format.rowStride(visible.width);
  SharedSegment segment(connection, stride * static_cast<std::size_t>(visible.height));
  if (!segment.usable()) {
    return std::unexpected(segment.error());
  }
  xcb_generic_error_t* rawError = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      connection.get(),
      xcb_shm_get_image(connection.get(), connection.root(), static_cast<std::int16_t>(visible.x),
                        static_cast<std::int16_t>(visible.y),
                        static_cast<std::uint16_t>(visible.width),
                        static_cast<std::uint16_t>(visible.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        segment.segment(), 0),
      &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  if (!reply) {
    return std::unexpected("MIT-SHM GetImage failed: " + DescribeXError(error.get()));
  }
  if (!depthMatchesScreen(connection, reply->depth)) {
    return std::unexpected("unsupported image depth " + std::to_string(reply->depth));
  }
  const std::size_t destinationStride = static_cast<std::size_t>(image.width) * 4;
  ConvertToRgba(format, segment.address(), stride, visible.width, visible.height,
                image.pixels.data() + static_cast<std::size_t>(offsetY) * destinationStride +
                    static_cast<std::size_t>(offsetX) * 4,
                destinationStride);
  return {};
}

std::expected<void, std::string> captureWithGetImage(const X11Connection& connection,
                                                     const Rectangle& visible, RgbaImage& image,
                                                     int offsetX, int offsetY) {
  const PixelFormat& format = connection.rootFormat();
  xcb_generic_error_t* rawError = nullptr;
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection.get(),
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                    static_cast<std::int16_t>(visible.x), static_cast<std::int16_t>(visible.y),
                    static_cast<std::uint16_t>(visible.width),
                    static_cast<std::uint16_t>(visible.height), ~0u),
      &rawError));
  Reply<xcb_generic_error_t> error(rawError);
  if (!reply) {
    return std::unexpected("GetImage failed: " + DescribeXError(error.get()));
  }
  if (!depthMatchesScreen(connection, reply->depth)) {
    return std::unexpected("unsupported image depth " + std::to_string(reply->depth));
  }
  const std::size_t stride = format.rowStride(visible.width);
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
  if (length < stride * static_cast<std::size_t>(visible.height)) {
    return std::unexpected("GetImage returned " + std::to_string(length) + " bytes, expected " +
                           std::to_string(stride * static_cast<std::size_t>(visible.height)));
  }
  const std::size_t destinationStride = static_cast<std::size_t>(image.width) * 4;
  ConvertToRgba(format, xcb_get_image_data(reply.get()), stride, visible.width, visible.height,
                image.pixels.data() + static_cast<std::size_t>(offsetY) * destinationStride +
                    static_cast<std::size_t>(offsetX) * 4,
                destinationStride);
  return {};
}

}  // namespace

void ConvertToRgba(const PixelFormat& format, const std::uint8_t* source, std::size_t sourceStride,
                   int width, int height, std::uint8_t* destination,
                   std::size_t destinationStride) {
  const bool commonXrgb = format.bitsPerPixel == 32 && format.lsbFirst &&
                          format.redMask == 0xff0000 && format.greenMask == 0x00ff00 &&
                          format.blueMask == 0x0000ff;
  if (commonXrgb) {
    // Nearly every X server today: B, G, R, x in memory.
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = source + static_cast<std::size_t>(y) * sourceStride;
      std::uint8_t* out = destination + static_cast<std::size_t>(y) * destinationStride;
      for (int x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0xff;
      }
    }
    return;
  }
  const Channel red = channelOf(format.redMask);
  const Channel green = channelOf(format.greenMask);
  const Channel blue = channelOf(format.blueMask);
  const int bytesPerPixel = std::max(1, format.bitsPerPixel / 8);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = source + static_cast<std::size_t>(y) * sourceStride;
    std::uint8_t* out = destination + static_cast<std::size_t>(y) * destinationStride;
    for (int x = 0; x < width; ++x, in += bytesPerPixel, out += 4) {
      const std::uint32_t pixel = readPixel(in, bytesPerPixel, format.lsbFirst);
      out[0] = scaleTo8Bits(pixel, red);
      out[1] = scaleTo8Bits(pixel, green);
      out[2] = scaleTo8Bits(pixel, blue);
      out[3] = 0xff;
    }
  }
}

std::expected<RgbaImage, std::string> CaptureRectangleWith(const X11Connection& connection,
                                                           const Rectangle& rect,
                                                           CaptureMethod method) {
  if (rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767) {
    return std::unexpected("invalid capture rectangle " + std::to_string(rect.width) + "x" +
                           std::to_string(rect.height));
  }
  const PixelFormat& format = connection.rootFormat();
  if (format.bitsPerPixel % 8 != 0 || format.bitsPerPixel < 8 || format.bitsPerPixel > 32) {
    return std::unexpected("unsupported pixel format: " + std::to_string(format.bitsPerPixel) +
                           " bits per pixel");
  }

  RgbaImage image;
  image.width = rect.width;
  image.height = rect.height;
  // Opaque black, which is what remains wherever the rectangle leaves the screen.
  image.pixels.assign(
      static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 4, 0);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 0xff;
  }

  const long left = std::max<long>(rect.x, 0);
  const long top = std::max<long>(rect.y, 0);
  const long right = std::min<long>(static_cast<long>(rect.x) + rect.width,
                                    connection.screen()->width_in_pixels);
  const long bottom = std::min<long>(static_cast<long>(rect.y) + rect.height,
                                     connection.screen()->height_in_pixels);
  if (left >= right || top >= bottom) {
    return image;
  }
  const Rectangle visible{static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(right - left), static_cast<int>(bottom - top)};
  const int offsetX = visible.x - rect.x;
  const int offsetY = visible.y - rect.y;

  if (method != CaptureMethod::GetImage && serverOffersSharedMemory(connection)) {
    auto shared = captureWithSharedMemory(connection, visible, image, offsetX, offsetY);
    if (shared) {
      return image;
    }
    if (method == CaptureMethod::SharedMemory) {
      return std::unexpected(shared.error());
    }
  } else if (method == CaptureMethod::SharedMemory) {
    return std::unexpected("the X server does not offer MIT-SHM");
  }
  auto plain = captureWithGetImage(connection, visible, image, offsetX, offsetY);
  if (!plain) {
    return std::unexpected(plain.error());
  }
  return image;
}

}  // namespace detail

std::expected<Rectangle, std::string> DisplayBounds(int index, const std::string& displayName) {
  auto connection = detail::X11Connection::Open(displayName);
  if (!connection) {
    return std::unexpected(connection.error());
  }
  xcb_connection_t* c = connection->get();
  const xcb_screen_t* screen = connection->screen();
  const Rectangle wholeScreen{0, 0, screen->width_in_pixels, screen->height_in_pixels};

  int monitorCount = 0;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr != nullptr && randr->present) {
    detail::Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        c, xcb_randr_query_version(c, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION), nullptr));
    const bool hasMonitors =
        version && (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 5));
    if (hasMonitors) {
      detail::Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
          c, xcb_randr_get_monitors(c, connection->root(), 1), nullptr));
      if (monitors) {
        int current = 0;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it), ++current) {
          if (current == index) {
            return Rectangle{it.data->x, it.data->y, it.data->width, it.data->height};
          }
        }
        monitorCount = current;
      }
    }
  }
  if (monitorCount == 0 && index == 0) {
    return wholeScreen;
  }
  return std::unexpected("display index " + std::to_string(index) + " out of range (" +
                         std::to_string(std::max(monitorCount, 1)) + " displays)");
}

std::expected<RgbaImage, std::string> CaptureRectangle(const Rectangle& rect,
                                                       const std::string& displayName) {
  auto connection = detail::X11Connection::Open(displayName);
  if (!connection) {
    return std::unexpected(connection.error());
  }
  return detail::CaptureRectangleWith(*connection, rect, detail::CaptureMethod::Automatic);
}

}  // namespace screenshot
