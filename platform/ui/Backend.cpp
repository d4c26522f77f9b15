#include "platform/ui/Backend.hpp"

namespace ui {

THeadlessBackend::THeadlessBackend(int width, int height) : FWidth(width), FHeight(height) {}

THeadlessBackend::~THeadlessBackend() {
  if (FFrame) cairo_surface_destroy(FFrame);
}

void THeadlessBackend::Present(cairo_surface_t* frame) {
  if (FFrame) cairo_surface_destroy(FFrame);
  const int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
  FFrame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(FFrame);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ++FPresents;
}

bool THeadlessBackend::PollEvent(TInputEvent& ev) {
  if (FQueue.empty()) return false;
  ev = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

bool THeadlessBackend::WaitEvent(TInputEvent& ev, int) { return PollEvent(ev); }

void THeadlessBackend::SetSize(int width, int height) {
  FWidth = width;
  FHeight = height;
}

bool THeadlessBackend::SavePng(const std::string& path) const {
  return FFrame && cairo_surface_write_to_png(FFrame, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
