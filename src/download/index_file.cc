// The index file beside the target: 29 magic bytes, then one compact JSON object (keys sorted)
// that records, per slice, how many bytes from its begin are already in the temporary file. It is
// written only right after the slice buffers went to the file, so it never claims bytes that a
// crash could lose.
#include <nlohmann/json.hpp>

#include <ctime>

#include "download/engine_log.h"
#include "download/slice_manager.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kavro {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return platform::EqualsNoCase(a, b);
}

// "index" was written by several versions: integer, unsigned, floating point or boolean.
int32_t SliceIndexOf(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_float()) return static_cast<int32_t>(value.get<double>());
  return value.get<int32_t>();
}

}  // namespace

std::string SliceManager::IndexText(int64_t now) const {
  nlohmann::json slices = nlohmann::json::array();
  for (const auto& slice : slices_) {
    slices.push_back({{"begin", slice->begin()},
                      {"capacity", slice->disk_bytes()},
                      {"end", slice->end()},
                      {"index", slice->index()}});
  }
  nlohmann::json index = {
      {"content_md5", content_md5_},
      {"file_size", file_size_},
      {"redirect_url", redirect_url_},
      {"slices", slices},
      {"target_tmp_file_path", target_file_ ? target_file_->path() : std::string()},
      {"update_time", now},
      {"url", options_->url},
  };
  // The validators are keys of their own, written only when the server gave them, so that the
  // index of a server without them keeps its old form and older indexes still load.
  if (!validators_.etag.empty()) index["etag"] = validators_.etag;
  if (!validators_.last_modified.empty()) index["last_modified"] = validators_.last_modified;
  // Invalid UTF-8 in a path or URL must not throw: it is replaced, and the saved index then
  // simply no longer matches.
  return std::string(kIndexMagic, kIndexMagicSize) +
         index.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool SliceManager::SaveIndex() const {
  if (index_path_.empty()) return false;
  // Written and closed, not forced to the disk: a killed process loses nothing by that, and after
  // a power cut a torn index only makes the download start afresh (or fail its digest, which
  // does the same). Forcing it waited for the temporary file's megabytes written before it.
  std::string text = IndexText(static_cast<int64_t>(std::time(nullptr)));
  platform::File file = platform::File::Open(index_path_, platform::File::Access::kWrite,
                                             platform::File::Disposition::kCreateAlways);
  return file.IsOpen() && file.Write(text.data(), text.size());
}

Result SliceManager::LoadIndex(int64_t file_size, const std::string& content_md5) {
  auto text = platform::ReadWholeFile(index_path_);
  if (!text) return Result::OPEN_INDEX_FILE_FAILED;
  if (text->size() < kIndexMagicSize || text->compare(0, kIndexMagicSize, kIndexMagic) != 0) {
    return Result::INVALID_INDEX_FORMAT;
  }
  try {
    return LoadParsed(text->substr(kIndexMagicSize), file_size, content_md5);
  } catch (const nlohmann::json::exception& e) {
    EngineLog(*options_, "Load exist slice exception: %s.\n", e.what());
    return Result::INVALID_INDEX_FORMAT;
  }
}

Result SliceManager::LoadParsed(const std::string& json_text, int64_t file_size,
                                const std::string& content_md5) {
  const Options& options = *options_;
  nlohmann::json index = nlohmann::json::parse(json_text);
  int64_t update_time = index.at("update_time").get<int64_t>();
  if (options.index_expire_seconds >= 0 &&
      static_cast<int64_t>(std::time(nullptr)) - update_time > options.index_expire_seconds) {
    return Result::TMP_FILE_EXPIRED;
  }
  int64_t saved_size = index.at("file_size").get<int64_t>();
  if (saved_size != file_size) {
    EngineLog(options, "File size has changed, tmp file expired: %lld -> %lld.\n",
              static_cast<long long>(saved_size), static_cast<long long>(file_size));
    return Result::TMP_FILE_EXPIRED;
  }
  std::string saved_md5 = index.at("content_md5").get<std::string>();
  if (!EqualNoCase(saved_md5, content_md5) && options.use_content_md5) {
    EngineLog(options, "Content md5 has changed, tmp file expired: %s -> %s.\n", saved_md5.c_str(),
              content_md5.c_str());
    return Result::TMP_FILE_EXPIRED;
  }
  // A saved validator that differs means the server now has another file of the same size: its
  // saved bytes would be mixed with the new file's. An index without the keys is checked as before.
  for (const auto& [key, current] : {std::pair{"etag", &validators_.etag},
                                     std::pair{"last_modified", &validators_.last_modified}}) {
    if (!index.contains(key)) continue;
    std::string saved = index.at(key).get<std::string>();
    if (saved != *current) {
      EngineLog(options, "File has changed, tmp file expired: %s -> %s.\n", saved.c_str(),
                current->c_str());
      return Result::TMP_FILE_EXPIRED;
    }
  }
  std::string tmp_path = index.at("target_tmp_file_path").get<std::string>();
  // The index may only ever resume into this target's own temporary file: a path naming some
  // other file would make the engine write into it and move it onto the target.
  if (tmp_path != options.target_file_path + ".kavro") return Result::TMP_FILE_EXPIRED;
  using platform::File;
  if (tmp_path.empty() ||
      !File::Open(tmp_path, File::Access::kReadWrite, File::Disposition::kOpenExisting).IsOpen()) {
    return Result::TMP_FILE_CANNOT_RW;
  }
  auto file = std::make_shared<TargetFile>(tmp_path);
  if (!file->Open()) return Result::OPEN_TMP_FILE_FAILED;
  if (file->Size() != file_size) return Result::TMP_FILE_SIZE_ERROR;
  if (index.at("url").get<std::string>() != options.url) return Result::URL_DIFFERENT;
  if (index.at("redirect_url").get<std::string>() != redirect_url_ && options.check_redirect_url) {
    return Result::REDIRECT_URL_DIFFERENT;
  }
  std::vector<std::shared_ptr<Slice>> slices;
  for (const nlohmann::json& saved : index.at("slices")) {
    int64_t begin = saved.at("begin").get<int64_t>();
    int64_t end = saved.at("end").get<int64_t>();
    int64_t capacity = saved.at("capacity").get<int64_t>();
    // A slice claiming bytes outside the file (or more than its range) is a damaged index.
    if (begin < 0 || capacity < 0 || (end >= 0 && (end < begin || capacity > end - begin + 1)) ||
        (file_size >= 0 && end >= file_size)) {
      return Result::INVALID_INDEX_FORMAT;
    }
    slices.push_back(std::make_shared<Slice>(SliceIndexOf(saved.at("index")), begin, end, capacity,
                                             weak_from_this()));
  }
  slices_ = std::move(slices);
  PublishSlices();
  target_file_ = file;
  content_md5_ = content_md5;
  file_size_ = file_size;
  EngineLog(options, "Load exist slice success.\n");
  LogSliceTable();
  return Result::SUCCESSED;
}

}  // namespace kavro
