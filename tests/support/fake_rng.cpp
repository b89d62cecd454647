// SPDX-License-Identifier: BSD-2-Clause
#include "fake_rng.h"

#include <cstring>
#include <stdexcept>

namespace boot_test {

namespace {
// Serves random-number requests with a fixed pattern and records them. The static service function
// reaches the one live object through this pointer, set by the constructor and cleared by the
// destructor.
fake_rng* instance = nullptr;
}

struct rng_services {
  static EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                                   UINTN length, UINT8* value) {
    auto& r = fake_rng::current();
    if (auto st = r.fw_.enter("RNG.GetRNG")) return *st;
    if (self != &r.protocol_ || value == nullptr || length == 0) return r.fw_.leave(EFI_INVALID_PARAMETER);
    // Recorded before the status is chosen, so refused algorithms show up too.
    r.requests.push_back({algorithm ? std::optional<EFI_GUID>(*algorithm) : std::nullopt, length});
    // Stays in force for an algorithm that is neither null nor raw.
    EFI_STATUS status = EFI_UNSUPPORTED;
    if (algorithm == nullptr)
      status = r.default_status;
    else if (efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW))
      status = r.raw_status;
    if (status == EFI_SUCCESS) std::memcpy(value, fake_rng::pattern(length).data(), length);
    return r.fw_.leave(status);
  }
};

fake_rng::fake_rng(fake_firmware& fw) : fw_(fw) {
  if (instance != nullptr) throw std::logic_error("one fake RNG at a time");
  instance = this;
  protocol_.GetRNG = rng_services::get_rng;
  fw.install_protocol(fw.new_handle(), EFI_RNG_PROTOCOL_GUID, &protocol_);
}

fake_rng::~fake_rng() { instance = nullptr; }

fake_rng& fake_rng::current() {
  if (instance == nullptr) throw std::logic_error("no fake RNG");
  return *instance;
}

bytes fake_rng::pattern(size_t n) {
  bytes out(n);
  // Starts a0, a7, ae and wraps at a byte: index 14 gives 160 + 98 = 258, stored as 02.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xa0 + i * 7);
  return out;
}

}  // namespace boot_test
