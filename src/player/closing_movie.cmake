# Writes the closing movie (data/closing.qvk, made with the encoder by scripts/make-movies) as
# the player's data:  cmake -DIN=closing.qvk -DOUT=closing_movie_data.cpp -P closing_movie.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "." 80 sixteen)  # "0x..," sixteen times: a line
string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from data/closing.qvk by src/player/closing_movie.cmake.
#include \"player/closing_movie.h\"

namespace vexo::player {
namespace {
alignas(32) const uint8_t kBytes[] = {
    ${bytes}
};
}  // namespace

std::span<const uint8_t> ClosingMovieData() { return kBytes; }

}  // namespace vexo::player
")
