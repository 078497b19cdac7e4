// Rate control of the movie encoder: picks the lambda (squared error per bit) of each frame so
// that the whole movie lands on its bit budget. One lambda for all frames is what spends bits
// best, so the controller looks for the lambda at which the frames still to come, as a model
// of each kind of frame predicts them, fill what is left of the budget.
#pragma once

#include <cstdint>

namespace vexo::encode {

// Frame bits modelled as complexity x lambda^-kExponent, one complexity for key frames and
// one for the others, each the running mean of what the frames coded so far showed.
class RateControl {
 public:
  // budget: bits for all frames' picture data; frames: how many there will be.
  RateControl(double budget, uint32_t frames, uint32_t keyInterval);

  // The lambda for the next frame (key frames get a finer one than the rest).
  double Lambda(bool key) const;
  // The bits a frame coded at lambda took.
  void Update(bool key, double lambda, double bits);

  // A lambda that should give about bits for a frame of this many samples (first guess).
  static double Guess(double bitsPerSample);

 private:
  double budget_;
  double spent_ = 0;
  uint32_t frames_;
  uint32_t done_ = 0;
  uint32_t sinceKey_ = 0;  // frames since the last key frame, as of the last one coded
  uint32_t keyInterval_;
  double complexity_[2] = {0, 0};  // [key]: bits x lambda^exponent; 0 until seen
  double baseLambda_ = 0;
};

}  // namespace vexo::encode
