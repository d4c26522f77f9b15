/*
 * Keeps a window in memory alone: Present copies the frame for Frame and SavePng to read later,
 * and PollEvent hands out injected events in the order they came. The copy takes its size from the
 * presented frame, not from SetSize.
 */
#include "platform/ui/Backend.hpp"

#include <cstring>

namespace ui {

THeadlessBackend::THeadlessBackend(int width, int height) : FWidth(width), FHeight(height) {}

THeadlessBackend::~THeadlessBackend() {
  if (FFrame) cairo_surface_destroy(FFrame);
}

void THeadlessBackend::Present(cairo_surface_t* frame) {
  cairo_surface_flush(frame);
  const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
  // The copy keeps its surface while the size stays; rows are copied as they are.
  if (FFrame && (cairo_image_surface_get_width(FFrame) != w || cairo_image_surface_get_height(FFrame) != h)) {
    cairo_surface_destroy(FFrame);
    FFrame = nullptr;
  }
  if (!FFrame) FFrame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_image_surface_get_format(frame) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(FFrame);
    const unsigned char* src = cairo_image_surface_get_data(frame);
    unsigned char* dst = cairo_image_surface_get_data(FFrame);
    const int srcStride = cairo_image_surface_get_stride(frame), dstStride = cairo_image_surface_get_stride(FFrame);
    // Each surface steps by its own stride, which may exceed the w * 4 bytes copied.
    for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(w) * 4);
    cairo_surface_mark_dirty(FFrame);
  } else {
    cairo_t* cr = cairo_create(FFrame);
    // SOURCE replaces alpha too; the default OVER would let the previous frame show through
    // transparent pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  ++FPresents;
}

bool THeadlessBackend::PollEvent(TInputEvent& ev) {
  if (FQueue.empty()) return false;
  ev = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

// Returns false at once on an empty queue, even for a timeout of -1.
bool THeadlessBackend::WaitEvent(TInputEvent& ev, int) { return PollEvent(ev); }

// Queues no Resize event; the kept frame stays until the next Present.
void THeadlessBackend::SetSize(int width, int height) {
  FWidth = width;
  FHeight = height;
}

bool THeadlessBackend::SavePng(const std::string& path) const {
  return FFrame && cairo_surface_write_to_png(FFrame, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
