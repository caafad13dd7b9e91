// Downloading an offered update: progress sent to the page as it arrives, the
// whole body kept in memory and verified before anything else may use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sorvik/services/updater/check.hpp"

namespace sorvik::services::updater {

struct DownloadedInstaller : Resource {
  explicit DownloadedInstaller(std::string data) : bytes(std::move(data)) {}
  std::string bytes;
};

// One `DownloadEvent` as the JSON text the page receives.
using DownloadEventSink = std::function<void(std::string json_text)>;

std::string started_event(std::optional<std::uint64_t> content_length);
std::string progress_event(std::size_t chunk_length);
std::string finished_event();

// Downloads `update`'s installer with the extra headers and time limit, then
// verifies it against the update's public key; the verified bytes. No more is
// kept than the server announced nor than the update's size cap: past either
// the download fails. A cancellation aborts the transfer.
Result<std::string> download_update(const PendingUpdate& update, const HeaderList& extra_headers,
                                    std::optional<std::uint64_t> timeout_ms, const DownloadEventSink& on_event,
                                    const Cancellation& cancel = {});

}  // namespace sorvik::services::updater
