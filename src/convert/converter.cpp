#include "convert/converter.h"

#include <cstring>

#include "convert/tables.h"
#include "runtime/cpu.h"
#include "vexo/convert.h"
#include "vexo/runtime.h"

namespace vexo::convert {
namespace {

constexpr uint32_t BytesPerPixel(Family f) {
  switch (f) {
    case kBgr0:
    case kRgb0:
    case kBgra:
    case kRgba:
      return 4;
    case kBgr24:
    case kRgb24:
      return 3;
    default:
      return 2;
  }
}

// --- one pixel ------------------------------------------------------------------------

// Writes one pixel. Plain routines take luma and clamps from the tables; the vector routines'
// bytes compute luma without the upper clamp at 235 and pack 16-bit gray arithmetically.
// `second` is the destination pixel's parity, which picks U or V in the packed-YUV families.
template <Family F, bool kVector, bool kGray>
inline void PutPixel(const ColourTables& t, uint8_t* d, int y, int v, int u, int a,
                     uint32_t second) {
  if constexpr (F == kYuy2 || F == kUyvy) {
    uint8_t c = kGray ? 128 : static_cast<uint8_t>(second ? v : u);
    d[F == kYuy2 ? 0 : 1] = static_cast<uint8_t>(y);
    d[F == kYuy2 ? 1 : 0] = c;
  } else if constexpr (kGray) {
    if constexpr (F == kPacked16 || F == kPacked16A4 || F == kPacked16A1) {
      uint16_t px;
      if constexpr (kVector) {
        uint32_t g = (static_cast<uint32_t>(y > 16 ? y - 16 : 0) * t.grayFactor) >> 16;
        uint32_t top = 0x7FFFu - t.grayBias;
        px = static_cast<uint16_t>((g > top ? top : g) * t.replication);
      } else {
        px = t.gray16[y];
      }
      std::memcpy(d, &px, 2);
    } else {
      uint32_t g = t.gray32[y];
      std::memcpy(d, &g, BytesPerPixel(F));  // little-endian: g, g, g (, 0)
    }
  } else {
    int r = t.vToRed[v], g = t.vToGreen[v] + t.uToGreen[u], b = t.uToBlue[u];
    uint8_t R, G, B;
    if constexpr (kVector) {
      int l = VectorLuma(y);
      R = ClampByte(l + r);
      G = ClampByte(l + g);
      B = ClampByte(l + b);
    } else {
      const uint8_t* c = t.clampAt[y];
      R = c[r];
      G = c[g];
      B = c[b];
    }
    if constexpr (F == kBgr0 || F == kBgra || F == kBgr24) {
      d[0] = B, d[1] = G, d[2] = R;
    } else if constexpr (F == kRgb0 || F == kRgba || F == kRgb24) {
      d[0] = R, d[1] = G, d[2] = B;
    }
    if constexpr (F == kBgr0 || F == kRgb0) d[3] = 0;
    if constexpr (F == kBgra || F == kRgba) d[3] = static_cast<uint8_t>(a);
    if constexpr (F == kPacked16 || F == kPacked16A4 || F == kPacked16A1) {
      uint32_t px;
      if constexpr (kVector) {
        px = (static_cast<uint32_t>(R) >> (8 - t.bits[0]) << t.shift[0]) |
             (static_cast<uint32_t>(G) >> (8 - t.bits[1]) << t.shift[1]) |
             (static_cast<uint32_t>(B) >> (8 - t.bits[2]) << t.shift[2]);
      } else {
        int l = t.luma[y];
        px = Pack16(t, l + r, l + g, l + b);
      }
      if constexpr (F == kPacked16A4) px |= static_cast<uint32_t>(a >> 4) << 12;
      if constexpr (F == kPacked16A1) px |= static_cast<uint32_t>(a >> 7) << 15;
      uint16_t p16 = static_cast<uint16_t>(px);
      std::memcpy(d, &p16, 2);
    }
  }
}

// --- row routines ---------------------------------------------------------------------

// Every routine of a family is this loop: `kWide` writes each pixel twice along the row,
// `kTall` writes each row again one caller pitch further on.
template <Family F, bool kVector, bool kGray, bool kWide, bool kTall>
void Rows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  if (rows > 2) return EachPair(p, col, count, rows, Rows<F, kVector, kGray, kWide, kTall>);
  const ColourTables& t = Tables();
  constexpr uint32_t bpp = BytesPerPixel(F);
  constexpr uint32_t step = kWide ? 2 * bpp : bpp;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* d = p.dst[r] + static_cast<size_t>(col - p.col0) * step;
    const uint8_t* ly = p.luma[r];
    const uint8_t* la = p.alpha[r];
    for (uint32_t c = col, end = col + count; c < end; ++c, d += step) {
      int v = 0, u = 0;
      if constexpr (!kGray) v = p.v[c >> 1], u = p.u[c >> 1];
      int a = la ? la[c] : 0;
      PutPixel<F, kVector, kGray>(t, d, ly[c], v, u, a, kWide ? 0 : ((c - p.col0) & 1));
      if constexpr (kWide) PutPixel<F, kVector, kGray>(t, d + bpp, ly[c], v, u, a, 1);
      if constexpr (kTall) std::memcpy(d + p.pitch, d, step);
    }
  }
}

template <Family F>
constexpr ConverterDescriptor MakeDescriptor(const ConverterDescriptor* twin) {
  return ConverterDescriptor{
      BytesPerPixel(F),
      F,
      twin,
      {},
      {},
      {
          Rows<F, false, false, false, false>,
          Rows<F, false, false, false, false>,
          Rows<F, false, true, false, false>,
          Rows<F, false, true, false, false>,
          Rows<F, false, false, true, false>,
          Rows<F, false, false, true, false>,
          Rows<F, false, true, true, false>,
          Rows<F, false, true, true, false>,
          Rows<F, false, false, false, true>,
          Rows<F, false, false, false, true>,
          Rows<F, false, true, false, true>,
          Rows<F, false, true, false, true>,
          Rows<F, false, false, true, true>,
          Rows<F, false, false, true, true>,
          Rows<F, false, true, true, true>,
          Rows<F, false, true, true, true>,
      },
      {Rows<F, false, false, false, false>, Rows<F, false, true, false, false>,
       Rows<F, false, false, true, false>, Rows<F, false, true, true, false>},
  };
}

ConverterDescriptor g_descriptors[kFamilyCount] = {
    MakeDescriptor<kBgr0>(nullptr),
    MakeDescriptor<kRgb0>(nullptr),
    MakeDescriptor<kBgra>(&g_descriptors[kBgr0]),
    MakeDescriptor<kRgba>(&g_descriptors[kRgb0]),
    MakeDescriptor<kBgr24>(nullptr),
    MakeDescriptor<kRgb24>(nullptr),
    MakeDescriptor<kPacked16>(nullptr),
    MakeDescriptor<kPacked16A4>(&g_descriptors[kPacked16]),
    MakeDescriptor<kPacked16A1>(&g_descriptors[kPacked16]),
    MakeDescriptor<kYuy2>(nullptr),
    MakeDescriptor<kUyvy>(nullptr),
};

template <Family F>
void InitFamilyC(ConvertKernels* k) {
  k->colour[F][0] = Rows<F, true, false, false, false>;
  k->colour[F][1] = Rows<F, true, false, true, false>;
  k->gray[F][0] = Rows<F, true, true, false, false>;
  k->gray[F][1] = Rows<F, true, true, true, false>;
  k->colourTall[F][0] = Rows<F, true, false, false, true>;
  k->colourTall[F][1] = Rows<F, true, false, true, true>;
  k->grayTall[F][0] = Rows<F, true, true, false, true>;
  k->grayTall[F][1] = Rows<F, true, true, true, true>;
  k->blocks[F] = nullptr;
}

// --- scratch rows and timing -----------------------------------------------------------

struct Scratch {
  uint8_t* block = nullptr;
  uint32_t rowBytes = 0;
};
Scratch g_scratch;

// Two rows of at least `bytesPerRow` bytes each, kept between calls; null without memory.
uint8_t* ScratchRows(uint32_t bytesPerRow) {
  uint32_t row = (bytesPerRow + 31) & ~31u;
  if (row > g_scratch.rowBytes || !g_scratch.block) {
    MemFree(g_scratch.block);
    g_scratch.block = static_cast<uint8_t*>(MemAlloc(2 * row));
    g_scratch.rowBytes = g_scratch.block ? row : 0;
  }
  return g_scratch.block;
}

constexpr uint32_t kRevisit = 8193;  // a decided state past this is measured again
constexpr uint32_t Saturate24(uint64_t t) {
  return t > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(t);
}

// The state one call of the walk carries between row pairs.
struct Walk {
  const ConverterDescriptor* d;
  ConverterDescriptor* timing;  // where the head and doubling states live
  uint32_t option;
  bool gray, vector, wide, tall;
  uint32_t bpp;  // bytes per destination pixel
  uint32_t widthFactor;
  ptrdiff_t pitch;     // caller's pitch
  ptrdiff_t rowPitch;  // destination distance between consecutive source rows
  uint32_t alignedX;   // destination x after the alignment adjustment
  const uint8_t* luma;
  const uint8_t* alpha;
  const uint8_t* v;
  const uint8_t* u;
  uint32_t lumaPitch, chromaPitch;
  RowFn edgeOne, edgeTwo, block;
  BlocksFn blocks;  // scattered 16-pixel blocks in one call, where a vector routine does that
  uint32_t step;
  uint32_t* headState;
  uint32_t* doublingState;
  bool doubling;    // options 1 and 4: the middle is written twice
  bool voting;      // the doubling vote measures this call's row pairs
  bool useScratch;  // doubling way B
  uint32_t scratchRowBytes;
};

Walk Setup(const FrameArgs& a, ConverterDescriptor& desc, uint32_t* height, uint32_t* srcY) {
  Walk w{};
  w.option = (a.flags & kCopyOptionMask) >> kCopyOptionShift;
  w.gray = (a.flags & kCopyGrayscale) != 0;
  w.vector = (runtime::CpuFlags() & runtime::kCpuSse2) && !(a.flags & kCopyNoSimd);
  w.wide = w.option == 3 || w.option == 4 || w.option == 5;
  w.tall = w.option == 1 || w.option == 4;
  const ConverterDescriptor* d = &desc;
  if ((w.gray || w.wide) && d->twin) d = d->twin;
  w.d = d;
  w.timing = &desc;
  w.bpp = desc.bytesPerPixel;
  w.widthFactor = w.wide ? 2 : 1;
  w.pitch = a.pitch;
  bool twoPitch = w.option != 0 && w.option != 3 && w.option != 7;
  w.rowPitch = twoPitch ? 2 * a.pitch : a.pitch;

  // Option 6 reads every other source row: half the rows at twice the plane pitch.
  w.lumaPitch = a.planeWidth;
  if (w.option == 6) {
    *height /= 2;
    *srcY /= 2;
    w.lumaPitch *= 2;
  }
  w.chromaPitch = w.lumaPitch / 2;

  // Destination alignment: the first pixel keeps its address, only the x the head counts
  // from changes.
  uintptr_t mis = reinterpret_cast<uintptr_t>(a.dest) & 3;
  w.alignedX = a.x;
  if (w.bpp == 2 && mis == 2) w.alignedX += 1;
  if (w.bpp == 3 && mis) w.alignedX += 4 - static_cast<uint32_t>(mis);

  bool swap = (a.flags & kCopySwapRedBlue) != 0;
  SetRedBlueSwap(swap);
  const uint8_t* first = a.planes + static_cast<size_t>(a.planeWidth) * a.planeHeight;
  const uint8_t* second = first + static_cast<size_t>(a.planeHeight / 2) * (a.planeWidth / 2);
  w.luma = a.planes;
  w.alpha = a.alpha;
  w.v = swap ? second : first;
  w.u = swap ? first : second;

  uint32_t base = (w.gray ? 2 : 0) + (w.wide ? 4 : 0) + (w.tall ? 8 : 0);
  w.edgeOne = d->edge[base];
  w.edgeTwo = d->edge[base + 1];
  uint32_t role = (w.gray ? 1 : 0) + (w.wide ? 2 : 0);
  // From AVX2 up the doubled rows come from the routines themselves: one conversion, each
  // result stored twice, with neither a second conversion nor a copy to choose between.
  bool tallRoutines = w.vector && w.tall && (runtime::CpuFlags() & runtime::kCpuAvx2);
  if (tallRoutines) {
    const ConvertKernels& k = Kernels();
    w.block = w.gray ? k.grayTall[d->family][w.wide] : k.colourTall[d->family][w.wide];
  } else if (w.vector) {
    const ConvertKernels& k = Kernels();
    w.block = w.gray ? k.gray[d->family][w.wide] : k.colour[d->family][w.wide];
    if (!w.gray && !w.wide && !w.tall) w.blocks = k.blocks[d->family];
  } else {
    w.block = d->block[role];
  }
  w.step = BlockStep(d->family, w.vector, w.gray);

  uint32_t timingIndex = (w.gray ? 2 : 0) + (w.vector ? 1 : 0);
  w.headState = &desc.headState[(w.wide ? 4 : 0) + timingIndex];
  uint32_t& hs = *w.headState;
  if (hs == 0) {
    hs = 128;
  } else if (hs & 1) {
    hs = hs < kRevisit ? hs + 4 * *height : 128;
  }

  w.doubling = w.tall && !tallRoutines;
  if (w.doubling) {
    w.doublingState = &desc.doublingState[(w.option == 4 ? 4 : 0) + timingIndex];
    uint32_t& ds = *w.doublingState;
    w.scratchRowBytes = a.width * w.bpp * w.widthFactor;
    bool haveScratch = ScratchRows(w.scratchRowBytes) != nullptr;
    if (!TimestampWorks() || !haveScratch) {
      w.useScratch = haveScratch;
    } else if ((ds & 1) && ds < kRevisit) {
      ds += 4 * *height;
      w.useScratch = (ds & 2) != 0;
    } else {
      ds = 130;  // counter 32, way A measured first
      w.voting = true;
    }
  }
  return w;
}

RowPair PairAt(const Walk& w, uint8_t* dest, uint32_t srcX, uint32_t srcRow) {
  RowPair p{};
  p.dst[0] = dest;
  p.dst[1] = dest + w.rowPitch;
  p.luma[0] = w.luma + static_cast<size_t>(srcRow) * w.lumaPitch;
  p.luma[1] = p.luma[0] + w.lumaPitch;
  if (w.alpha) {
    p.alpha[0] = w.alpha + static_cast<size_t>(srcRow) * w.lumaPitch;
    p.alpha[1] = p.alpha[0] + w.lumaPitch;
  }
  size_t chroma = static_cast<size_t>(srcRow >> 1) * w.chromaPitch;
  p.v = w.v + chroma;
  p.u = w.u + chroma;
  p.pitch = w.pitch;
  p.col0 = srcX;
  p.lumaStride = 2 * static_cast<ptrdiff_t>(w.lumaPitch);
  p.chromaStride = w.chromaPitch;
  p.dstStride = 2 * w.rowPitch;
  return p;
}

// Writes `count` (whole steps) pixels of a row pair from column `col`: directly, or under the
// doubling options twice over (way A) or once into the scratch rows and copied (way B).
// Without doubling `rows` may cover several row pairs.
void Middle(Walk& w, const RowPair& p, uint32_t col, uint32_t count, uint32_t rows = 2) {
  if (count == 0) return;
  if (!w.doubling) {
    w.block(p, col, count, rows);
    return;
  }
  bool wayA = w.voting ? (*w.doublingState & 2) != 0 : !w.useScratch;
  uint64_t start = w.voting ? ReadTimestamp() : 0;
  if (wayA) {
    w.block(p, col, count, 2);
    RowPair second = p;
    second.dst[0] += w.pitch;
    second.dst[1] += w.pitch;
    w.block(second, col, count, 2);
  } else {
    // Way B: one conversion, each row then copied to the row below it. The copies are made
    // from the freshly written destination rows, still in the cache, rather than from the
    // scratch rows: the same bytes, and converting into the scratch rows proved slower.
    uint32_t bytes = count * w.bpp * w.widthFactor;
    w.block(p, col, count, 2);
    uint8_t* d0 = p.dst[0] + static_cast<size_t>(col - p.col0) * w.bpp * w.widthFactor;
    uint8_t* d1 = p.dst[1] + static_cast<size_t>(col - p.col0) * w.bpp * w.widthFactor;
    std::memcpy(d0 + w.pitch, d0, bytes);
    std::memcpy(d1 + w.pitch, d1, bytes);
  }
  if (!w.voting) return;
  uint32_t elapsed = Saturate24(ReadTimestamp() - start);
  uint32_t& ds = *w.doublingState;
  if (ds & 2) {  // A measured: keep its time, measure B next
    ds = ((ds & 0xFC) | elapsed << 8);
    return;
  }
  uint32_t counter = (ds >> 2) & 63;
  counter = elapsed >= (ds >> 8) ? counter + 1 : counter - 1;
  if (counter >= 63) {
    ds = 1;
  } else if (counter == 0) {
    ds = 3;
  } else {
    ds = counter << 2 | 2;
    return;
  }
  w.voting = false;
  w.useScratch = ds == 3;
}

struct HeadTiming {
  bool active = false;
  uint64_t start = 0;
};

// Picks the head of a row pair: up to the next multiple of 4 of the destination x, or one
// pixel when the source column is odd. The vote between them times whole row pairs.
// The two head counts: destination-aligned and source-aligned.
void HeadCounts(const Walk& w, uint32_t srcX, uint32_t width, uint32_t* destAligned,
                uint32_t* srcAligned) {
  uint32_t toFour = (0u - w.alignedX) & 3;
  // Width-doubled rows count source pixels: half the destination pixels, rounded down.
  *destAligned = w.wide ? toFour >> 1 : toFour;
  *srcAligned = srcX & 1;
  if (*destAligned > width) *destAligned = width;
  if (*srcAligned > width) *srcAligned = width;
}

// Whether the head of the next row pair is timed for the vote: only then does the head
// differ from one row pair to the next.
bool HeadVoting(const Walk& w, uint32_t srcX, uint32_t width) {
  uint32_t destAligned, srcAligned;
  HeadCounts(w, srcX, width, &destAligned, &srcAligned);
  return destAligned != srcAligned && TimestampWorks() && !(*w.headState & 1) && !w.voting;
}

uint32_t ChooseHead(Walk& w, uint32_t srcX, uint32_t width, HeadTiming* timing) {
  uint32_t destAligned, srcAligned;
  HeadCounts(w, srcX, width, &destAligned, &srcAligned);
  if (destAligned == srcAligned) return destAligned;
  if (!TimestampWorks()) return destAligned;
  uint32_t& hs = *w.headState;
  if (hs & 1) return (hs & 2) ? srcAligned : destAligned;
  if (w.voting) return destAligned;
  hs |= 4;
  timing->active = true;
  timing->start = ReadTimestamp();
  return (hs & 2) ? srcAligned : destAligned;
}

void CloseHead(Walk& w, HeadTiming* timing) {
  if (!timing->active) return;
  timing->active = false;
  uint32_t elapsed = Saturate24(ReadTimestamp() - timing->start);
  uint32_t& hs = *w.headState;
  hs &= ~4u;
  if (!(hs & 2)) {  // the first choice was measured
    hs = (hs & 0xFF) | elapsed << 8 | 2;
    return;
  }
  uint32_t counter = (hs >> 3) & 31;
  if (elapsed >= (hs >> 8)) {
    hs = ++counter >= 31 ? 1 : counter << 3;
  } else {
    hs = --counter == 0 ? 3 : counter << 3;
  }
}

// Adjacent changed blocks from this many on convert faster along their rows than gathered.
constexpr uint32_t kRowRun = 4;

// The columns of the marked blocks among blocks [first, end) of a block row (mask rows m0 and,
// when not null, m1) into `cols`; returns their number. Eight mask bytes at a time are skipped
// when all are zero; otherwise every block is counted without a branch, as changed areas
// follow no pattern that a processor could predict.
uint32_t MarkedColumns(const uint8_t* m0, const uint8_t* m1, uint32_t first, uint32_t end,
                       uint32_t* cols) {
  uint32_t count = 0;
  auto marked = [&](uint32_t b) { return m1 ? (m0[b] | m1[b]) : m0[b]; };
  for (uint32_t b = first; b < end;) {
    if (b + 8 <= end) {
      uint64_t eight, other = 0;
      std::memcpy(&eight, m0 + b, 8);
      if (m1) std::memcpy(&other, m1 + b, 8);
      if ((eight | other) == 0) {
        b += 8;
        continue;
      }
    }
    for (uint32_t stop = b + 8 < end ? b + 8 : end; b < stop; ++b) {
      cols[count] = 16 * b;
      count += marked(b) != 0;
    }
  }
  return count;
}

uint8_t* RectOrigin(const FrameArgs& a, const Walk& w) {
  return a.dest + static_cast<ptrdiff_t>(a.x) * w.bpp + static_cast<ptrdiff_t>(a.y) * a.pitch;
}

}  // namespace

void convert_init_c(ConvertKernels* k) {
  InitFamilyC<kBgr0>(k);
  InitFamilyC<kRgb0>(k);
  InitFamilyC<kBgra>(k);
  InitFamilyC<kRgba>(k);
  InitFamilyC<kBgr24>(k);
  InitFamilyC<kRgb24>(k);
  InitFamilyC<kPacked16>(k);
  InitFamilyC<kPacked16A4>(k);
  InitFamilyC<kPacked16A1>(k);
  InitFamilyC<kYuy2>(k);
  InitFamilyC<kUyvy>(k);
}

const ConvertKernels& Kernels() {
  static ConvertKernels kernels;
  static uint32_t built = 0xFFFFFFFFu;
  using namespace runtime;
  uint32_t flags = CpuFlags();
  if (built != flags) {
    convert_init_c(&kernels);
    if (flags & kCpuSse2) convert_init_sse2(&kernels);
#if defined(__x86_64__) || defined(__i386__)
    if (flags & kCpuAvx2) convert_init_avx2(&kernels);
    if ((flags & kCpuAvx2) && (flags & kCpuAvx512)) convert_init_avx512(&kernels);
#endif
    built = flags;
  }
  return kernels;
}

ConverterDescriptor& Descriptor(Family f) {
  return g_descriptors[f];
}

uint32_t BlockStep(Family f, bool vector, bool gray) {
  if (!vector) return 4;
  bool packedYuv = f == kYuy2 || f == kUyvy;
  return (gray != packedYuv) ? 8 : 4;
}

void ConvertFrame(const FrameArgs& a, uint32_t srcX, uint32_t srcY, ConverterDescriptor& desc) {
  uint32_t height = a.height;
  Walk w = Setup(a, desc, &height, &srcY);
  uint32_t width = a.width;
  if (width == 0 || height == 0) return;
  uint8_t* dest = RectOrigin(a, w);
  uint32_t row = srcY;
  uint32_t end = srcY + height;
  if (row & 1) {
    w.edgeOne(PairAt(w, dest, srcX, row), srcX, width, 1);
    dest += w.rowPitch;
    ++row;
  }
  while (row + 2 <= end) {
    // Row pairs whose head, middle and tail are the same (neither vote timing them) go to each
    // routine in one call: the same pixels, written head, middle and tail over all pairs.
    uint32_t pairs = !w.doubling && !HeadVoting(w, srcX, width) ? (end - row) / 2 : 1;
    RowPair p = PairAt(w, dest, srcX, row);
    HeadTiming timing;
    uint32_t head = ChooseHead(w, srcX, width, &timing);
    if (head) w.edgeTwo(p, srcX, head, 2 * pairs);
    uint32_t col = srcX + head;
    uint32_t middle = (width - head) / w.step * w.step;
    Middle(w, p, col, middle, 2 * pairs);
    col += middle;
    if (col < srcX + width) w.edgeTwo(p, col, srcX + width - col, 2 * pairs);
    dest += 2 * static_cast<ptrdiff_t>(pairs) * w.rowPitch;
    row += 2 * pairs;
    CloseHead(w, &timing);
  }
  if (row < end) w.edgeOne(PairAt(w, dest, srcX, row), srcX, width, 1);
}

void ConvertChangedBlocks(const FrameArgs& a, const uint8_t* mask, uint32_t maskStride,
                          ConverterDescriptor& desc) {
  uint32_t height = a.height;
  uint32_t srcY = 0;
  Walk w = Setup(a, desc, &height, &srcY);
  uint8_t* dest = RectOrigin(a, w);
  uint32_t blocksAcross = a.width / 16;
  uint32_t blockRows = height / 16;
  bool halved = w.option == 6;  // one output block row covers two mask rows
  struct Run {
    uint32_t col, count;
  };
  Run runs[kMaxBlocks];
  uint32_t cols[kMaxBlocks];
  for (uint32_t br = 0; br < blockRows; ++br) {
    const uint8_t* m0 = mask + static_cast<size_t>(halved ? 2 * br : br) * maskStride;
    const uint8_t* m1 = halved ? m0 + maskStride : nullptr;
    uint8_t* rowDest = dest + static_cast<ptrdiff_t>(16 * br) * w.rowPitch;
    for (uint32_t first = 0; first < blocksAcross; first += kMaxBlocks) {
      uint32_t end = first + kMaxBlocks < blocksAcross ? first + kMaxBlocks : blocksAcross;
      uint32_t count = MarkedColumns(m0, m1, first, end, cols);
      if (count == 0) continue;
      // Runs of adjacent marked blocks are converted as one span: the same pixels as block by
      // block (or pair by pair), with fewer and longer calls of the block routine.
      uint32_t runCount = 0;
      for (uint32_t i = 0; i < count;) {
        uint32_t j = i + 1;
        while (j < count && cols[j] == cols[j - 1] + 16) ++j;
        runs[runCount++] = {cols[i], cols[j - 1] + 16 - cols[i]};
        i = j;
      }
      if (w.blocks) {  // never set under doubling
        // Runs of kRowRun blocks or more to the row routine, the other blocks, wherever they
        // lie, to the blocks routine; each for all 16 rows at once.
        RowPair p = PairAt(w, rowDest, 0, 16 * br);
        uint32_t scattered = 0;
        for (uint32_t r = 0; r < runCount; ++r) {
          if (runs[r].count >= 16 * kRowRun) {
            w.block(p, runs[r].col, runs[r].count, 16);
            continue;
          }
          for (uint32_t c = runs[r].col; c < runs[r].col + runs[r].count; c += 16) {
            cols[scattered++] = c;
          }
        }
        if (scattered) w.blocks(p, cols, scattered, 16);
        continue;
      }
      if (!w.doubling) {
        // Each run's 8 row pairs in one call.
        RowPair p = PairAt(w, rowDest, 0, 16 * br);
        for (uint32_t r = 0; r < runCount; ++r) w.block(p, runs[r].col, runs[r].count, 16);
        continue;
      }
      for (uint32_t k = 0; k < 16; k += 2) {
        RowPair p = PairAt(w, rowDest + static_cast<ptrdiff_t>(k) * w.rowPitch, 0, 16 * br + k);
        for (uint32_t r = 0; r < runCount; ++r) Middle(w, p, runs[r].col, runs[r].count);
      }
    }
  }
  // Strips: the columns right of the last whole block, then the rows below the last whole
  // block row, in the caller's (unhalved) coordinates.
  uint32_t rowFactor = halved ? 2 : 1;
  uint32_t blockedRows = 16 * blockRows * rowFactor;
  uint32_t blockedCols = 16 * blocksAcross;
  uint32_t destRowsPerSourceRow =
      (w.option == 1 || w.option == 2 || w.option == 4 || w.option == 5) ? 2 : 1;
  if (blockedCols < a.width && blockedRows > 0) {
    FrameArgs s = a;
    s.x = a.x + blockedCols * w.widthFactor;
    s.width = a.width - blockedCols;
    s.height = blockedRows;
    ConvertFrame(s, blockedCols, 0, desc);
  }
  if (blockedRows < a.height) {
    FrameArgs s = a;
    s.y = a.y + blockedRows * destRowsPerSourceRow;
    s.height = a.height - blockedRows;
    ConvertFrame(s, 0, blockedRows, desc);
  }
}

}  // namespace vexo::convert
