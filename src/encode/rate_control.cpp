#include "encode/rate_control.h"

#include <algorithm>
#include <cmath>

namespace vexo::encode {

namespace {

constexpr double kExponent = 0.6;
constexpr double kMinLambda = 0.02;
constexpr double kMaxLambda = 1e6;
// Key frames get a finer lambda: most blocks of the frames after one copy it, so its errors
// stay on screen for a long time.
constexpr double kKeyFactor = 0.5;

}  // namespace

RateControl::RateControl(double budget, uint32_t frames, uint32_t keyInterval)
    : budget_(budget), frames_(std::max(frames, 1u)), keyInterval_(std::max(keyInterval, 1u)) {}

double RateControl::Guess(double bitsPerSample) {
  return std::clamp(1.5 / std::pow(std::max(bitsPerSample, 1e-4), 1.5), kMinLambda, kMaxLambda);
}

double RateControl::Lambda(bool key) const {
  if (complexity_[0] == 0 && complexity_[1] == 0) return baseLambda_;
  const double inter = complexity_[0] > 0 ? complexity_[0] : complexity_[1] / 4;
  const double keyed = complexity_[1] > 0 ? complexity_[1] : complexity_[0] * 4;
  const uint32_t left = frames_ > done_ ? frames_ - done_ : 1;
  // Key frames among those left, this one included when it is one: the movie encoder puts one
  // every keyInterval frames, so those still to come are known.
  const uint32_t since = key ? 0 : sinceKey_ + 1;
  const double keys = (key ? 1.0 : 0.0) + (since + left - 1) / keyInterval_;
  const double load = keys * keyed * std::pow(kKeyFactor, -kExponent) + (left - keys) * inter;
  // Past an overspend the rest still gets a tenth of its share, so lambda stays finite.
  const double share = budget_ / frames_ * left;
  const double money = std::max(budget_ - spent_, 0.1 * share);
  double lambda = std::pow(load / money, 1 / kExponent);
  // Lambda moves slowly, for even quality, unless the account drifts or the last frames must
  // square it.
  const double drift = std::fabs(spent_ - budget_ * done_ / frames_) / budget_;
  const double step = left > 10 && drift < 0.02 ? 1.1 : 2.0;
  if (baseLambda_ > 0) lambda = std::clamp(lambda, baseLambda_ / step, baseLambda_ * step);
  return std::clamp(lambda, kMinLambda, kMaxLambda) * (key ? kKeyFactor : 1.0);
}

void RateControl::Update(bool key, double lambda, double bits) {
  const double c = std::max(bits, 1.0) * std::pow(lambda, kExponent);
  double& slot = complexity_[key ? 1 : 0];
  slot = slot == 0 ? c : 0.5 * slot + 0.5 * c;
  spent_ += bits;
  ++done_;
  sinceKey_ = key ? 0 : sinceKey_ + 1;
  baseLambda_ = key ? lambda / kKeyFactor : lambda;
}

}  // namespace vexo::encode
