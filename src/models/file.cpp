#include <array>
#include <cinttypes>
#include <cstdio>

#include "models/records.h"

namespace tarnwell::models {

namespace {

constexpr std::array<std::string_view, 8> kImageTypes = {
    "image/jpeg", "image/jpg",     "image/png", "image/gif",
    "image/webp", "image/svg+xml", "image/bmp", "image/tiff"};

constexpr std::array<std::string_view, 9> kDocumentTypes = {
    "application/pdf",
    "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.ms-excel",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-powerpoint",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "text/plain",
    "text/csv"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view v : list) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

std::string FileUpload::GetFileExtension() const {
  const size_t dot = OriginalName.rfind('.');
  if (dot == std::string::npos) return "";
  return OriginalName.substr(dot);
}

bool FileUpload::IsImage() const { return OneOf(kImageTypes, MimeType); }

bool FileUpload::IsDocument() const { return OneOf(kDocumentTypes, MimeType); }

std::string FileUpload::FormatFileSize() const {
  constexpr int64_t kUnit = 1024;
  char buf[48];
  if (FileSize < kUnit) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " B", FileSize);
    return buf;
  }
  // The unit is chosen on whole numbers first, so 1048575 is "1024.0 KB".
  int64_t divisor = kUnit;
  int exponent = 0;
  for (int64_t n = FileSize / kUnit; n >= kUnit; n /= kUnit) {
    divisor *= kUnit;
    ++exponent;
  }
  std::snprintf(buf, sizeof buf, "%.1f %cB",
                static_cast<double>(FileSize) / static_cast<double>(divisor), "KMGTPE"[exponent]);
  return buf;
}

}  // namespace tarnwell::models
