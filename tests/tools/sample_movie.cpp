// Writes a small movie (two tracks, thirty frames) to the path given, for trying the tools.
// Its picture bytes are filler: it shows what `vexo info` reports, not a picture.
#include <cstdio>

#include "encode/container_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo_sample_movie OUT.qvk\n");
    return 1;
  }
  using namespace vexo::encode;
  ContainerHeader header{.width = 160,
                         .height = 120,
                         .rateNumerator = 15,
                         .rateDenominator = 1,
                         .tracks = {{.column1 = 2940, .column2 = 0xC0000000u | 22050, .id = 1},
                                    {.column1 = 1470, .column2 = 11025, .id = 9}}};
  ContainerFileWriter writer;
  if (!writer.Open(argv[1], header, 30))
    return std::fprintf(stderr, "%s\n", writer.error().c_str()), 1;
  for (uint32_t k = 0; k < 30; ++k) {
    FrameEntry frame{.key = k % 10 == 0,
                     .packets = {std::vector<uint8_t>(4, 0), {}},
                     .picture = std::vector<uint8_t>(200 + 37 * (k % 7), uint8_t(k))};
    if (!writer.WriteFrame(frame)) return std::fprintf(stderr, "%s\n", writer.error().c_str()), 1;
  }
  if (!writer.Finish()) return std::fprintf(stderr, "%s\n", writer.error().c_str()), 1;
  return 0;
}
