// SPDX-License-Identifier: BSD-2-Clause
// EFI_RNG_PROTOCOL for the fake firmware ("RNG.GetRNG" in the call record).
// It hands out a known byte pattern so tests can find the bytes again.
#pragma once
#include <optional>
#include <vector>

#include "fake_firmware.h"

namespace boot_test {

class fake_rng {
 public:
  explicit fake_rng(fake_firmware& fw);
  ~fake_rng();
  fake_rng(const fake_rng&) = delete;
  fake_rng& operator=(const fake_rng&) = delete;

  static fake_rng& current();

  // Answers for EFI_RNG_ALGORITHM_RAW and for the default algorithm (null).
  EFI_STATUS raw_status = EFI_SUCCESS;
  EFI_STATUS default_status = EFI_SUCCESS;

  struct request {
    std::optional<EFI_GUID> algorithm;  // none: the default algorithm
    UINTN length;
  };
  std::vector<request> requests;

  // The bytes a successful request of length n delivers.
  static bytes pattern(size_t n);

 private:
  friend struct rng_services;
  fake_firmware& fw_;
  EFI_RNG_PROTOCOL protocol_{};
};

}  // namespace boot_test
