// A hand-built Movie record holding one decoded picture, for driving CopyToBuffer without the
// movie core: planes from MemAlloc filled with seeded random samples, a changed-block mask,
// and a reader whose FillStep only counts its calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vexo/movie.h"
#include "vexo/runtime.h"

namespace vexo::test {

class TestMovie {
 public:
  TestMovie(uint32_t width, uint32_t height, bool alpha, uint32_t seed = 1) {
    std::memset(&m_, 0, sizeof m_);
    m_.pictureWidth = width;
    m_.pictureHeight = height;
    m_.chromaWidth = (((width + 1) / 2) + 7) & ~7u;
    m_.chromaHeight = (((height + 1) / 2) + 7) & ~7u;
    m_.alignedWidth = 2 * m_.chromaWidth;
    m_.alignedHeight = 2 * m_.chromaHeight;
    m_.blocksAcross = m_.alignedWidth / 16;
    m_.blockCount = m_.blocksAcross * (m_.alignedHeight / 16);
    m_.width = width;
    m_.height = height;
    uint32_t luma = m_.alignedWidth * m_.alignedHeight;
    m_.pictureA = static_cast<uint8_t*>(MemAlloc(luma + 2 * m_.chromaWidth * m_.chromaHeight));
    m_.pictureB = m_.pictureA;
    if (alpha) m_.alphaA = m_.alphaB = static_cast<uint8_t*>(MemAlloc(luma));
    m_.changedBlockMask = static_cast<uint8_t*>(MemAlloc(m_.blockCount + 1));
    std::memset(m_.changedBlockMask, 1, m_.blockCount);
    m_.soundTrack = kNoSoundTrack;
    m_.clockSpeed = 0x10000;
    m_.reader.owner = this;  // FillStep finds the fixture; conversion never reads it
    m_.reader.FillStep = &TestMovie::CountFill;
    Randomise(seed);
  }
  ~TestMovie() {
    MemFree(m_.pictureA);
    MemFree(m_.alphaA);
    MemFree(m_.changedBlockMask);
  }
  TestMovie(const TestMovie&) = delete;
  TestMovie& operator=(const TestMovie&) = delete;

  Movie* movie() { return &m_; }
  uint8_t* luma() { return m_.pictureA; }
  uint8_t* firstChroma() { return m_.pictureA + m_.alignedWidth * m_.alignedHeight; }
  uint8_t* secondChroma() { return firstChroma() + m_.chromaWidth * m_.chromaHeight; }
  uint8_t* alpha() { return m_.alphaA; }
  uint32_t fillSteps() const { return fills_; }

  // Samples the conversion reads for picture pixel (row, col).
  uint8_t Y(uint32_t r, uint32_t c) const { return m_.pictureA[r * m_.alignedWidth + c]; }
  uint8_t V(uint32_t r, uint32_t c) const {
    return m_.pictureA[m_.alignedWidth * m_.alignedHeight + (r / 2) * m_.chromaWidth + c / 2];
  }
  uint8_t U(uint32_t r, uint32_t c) const {
    return m_.pictureA[m_.alignedWidth * m_.alignedHeight + m_.chromaWidth * m_.chromaHeight +
                       (r / 2) * m_.chromaWidth + c / 2];
  }
  uint8_t A(uint32_t r, uint32_t c) const {
    return m_.alphaA ? m_.alphaA[r * m_.alignedWidth + c] : 0;
  }

  void Randomise(uint32_t seed) {
    std::mt19937 rng(seed);
    uint32_t total = m_.alignedWidth * m_.alignedHeight + 2 * m_.chromaWidth * m_.chromaHeight;
    for (uint32_t i = 0; i < total; ++i) m_.pictureA[i] = static_cast<uint8_t>(rng());
    if (m_.alphaA) {
      for (uint32_t i = 0; i < m_.alignedWidth * m_.alignedHeight; ++i)
        m_.alphaA[i] = static_cast<uint8_t>(rng());
    }
  }

  // Marks runs of three blocks in seven: pairs whole, left only, right only and empty.
  void MarkSomeBlocks() {
    for (uint32_t i = 0; i < m_.blockCount; ++i) m_.changedBlockMask[i] = (i % 7) < 3 ? 1 : 0;
  }
  // Runs of six blocks (that a changed area makes) with a single block after each.
  void MarkLongRuns() {
    for (uint32_t i = 0; i < m_.blockCount; ++i) {
      m_.changedBlockMask[i] = (i % 12) < 6 || i % 12 == 8 ? 1 : 0;
    }
  }

 private:
  static uint32_t CountFill(MovieReader* r) {
    ++static_cast<TestMovie*>(r->owner)->fills_;
    return kReaderBlock;
  }

  Movie m_;
  uint32_t fills_ = 0;
};

}  // namespace vexo::test
