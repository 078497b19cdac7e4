/*
 * The fixed texts the player prints or shows: the help box with its caption, the version line, the
 * note on telling paths from switches, and the list of keys and long options. Each is a plain
 * null-terminated array declared extern in the header, so main() passes them straight to printf
 * and the message box. kHelpText opens with the same words as kVersionLine, so the two need to
 * change together.
 */
#include "player/help_text.h"

namespace vexo::player {

const char kHelpCaption[] = "Vexo Video Player Help";
const char kVersionLine[] = "VexoPlay  V 1.1b";

// The classic switch list, printed on a bad command line and by --help. Lines are joined by line
// feeds, and tabs align the descriptions. It has no final line feed, so each caller adds its own.
const char kHelpText[] =
    "VexoPlay  V 1.1b\n"
    "  SYNTAX: VexoPlay <Vexo1 Vexo2 ...> [/Switches]:\n"
    "    /P  \t- Preload the entire Vexo video into memory.\n"
    "    /L##\t- Loop the animation (just/L for infinite).\n"
    "    /F#.#\t- Use this frame rate (just /F for fast).\n"
    "    /T##\t- Play the specified sound track.\n"
    "    /Z  \t- Use waveOut instead of DirectSound for audio output.\n"
    "    /S  \t- Show the playback summary when finished.\n"
    "    /X##\t- Specifies the X coordinate of the playback.\n"
    "    /Y##\t- Specifies the Y coordinate of the playback.\n"
    "    /W#.#\t- Stretch to this width in pixels (can be slow). Use negative numbers for\n"
    "         \t    scaling (i.e. for 2x, use '/w-2').  For full screen, use -1 ('/w-1').\n"
    "    /H#.#\t- Stretch to this height in pixels (can be slow).\n"
    "    /R   \t- Fill the screen with a black background.\n"
    "    /C   \t- Hide the cursor when in the Vexo window.\n"
    "    /M##\t- Simulate this read speed (in bytes/second).\n"
    "    /E##\t- Specified the amount of memory for read buffering.\n"
    "    /G  \t- Don't load the read buffer when opening the Vexo (faster opening).\n"
    "    /K  \t- Do not use multi-threaded device reading.\n"
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit.\n"
    "    /N  \t- Never skip frames when falling behind.\n"
    "    /Q  \t- Show run-time playback statistics.\n"
    "    /J  \t- Don't pause the video when the focus is lost.\n"
    "    /I# \t- Window style: 0=normal, 1=no caption, 2=nothing.  Add 100 for always-on-top.\n"
    "    /D##\t- Display resolution: 1=320x200, 2=320x240, 3=320x400, 4=400x300, 5=480x360,\n"
    "        \t    6=512x384, 7=640x400, 8=640x480, 9=800x600, 10=960x720, 11=1024x768,\n"
    "        \t    12=1152x864, 13=1280x1024. To set the color depth, add: 0 for 16-bit,\n"
    "        \t    100 for 24-bit, 200 for 32-bit, 300 for 8-bit, 400 for at least\n"
    "        \t    high-color (16, 32, then 24), 500 to try true-color (32, 24, then 16),\n"
    "        \t    and 600 for true-color only (32, then 24).\n"
    "    /B##\t- Blitting style: 0=Automatic, 1=DirectDraw primary display (best quality,\n"
    "        \t    very fast), 2=DIBSection (best quality, most compatible), 3=YV12 overlay,\n"
    "        \t    4=YUY2 overlay, 5=UYVY overlay, 6=YV12 off-screen, 7=YUY2 off-screen,\n"
    "        \t    8=UYVY off-screen, 9=DirectDraw RGB video memory off-screen,\n"
    "        \t    10=DirectDraw RGB system memory off-screen.";

// States in prose the rule that TypedLine and ArgumentIsName apply. Both --help and --version
// print it. Its trailing line feed lets the next text follow directly.
const char kPathRule[] =
    "On this system \"/\" also separates directories. An argument is a movie name, kept whole\n"
    "and never scanned for switches, when it names an existing file (as typed, with \".qvk\"\n"
    "added, or the file before a \"|\"), when it holds a \"/\" but does not begin with \"/\" or\n"
    "\":\" (dir/movie.qvk), when it begins with \"/\" but its first part cannot be a switch\n"
    "(/home/me/movie.qvk), or when it holds spaces. Every other argument is read for switches,\n"
    "one per argument or run together (/L3/S). Names in double quotes, as in the saved default\n"
    "switches, are never scanned for switches.\n";

// Printed only by --help, after kPathRule. The long options listed here are the ones main() takes
// out of the arguments before the line is built. The "--volume" examples match what ParseVolume
// accepts, and the saved-picture name has the form SnapshotName produces. A change to either of
// those must be matched here.
const char kNewKeys[] =
    "Keys besides Space, Enter, \".\" and Esc: Left and Right move 5 seconds back and forward,\n"
    "Down and Up 60 seconds, Home goes to the start; 9 and 0 (or the mouse wheel) turn the\n"
    "volume down and up, m mutes and unmutes; f (or a double click) switches full screen on and\n"
    "off; s saves the picture on show as NAME-000123.png in the current folder. After a move\n"
    "or a volume change a line on the picture tells the position or the volume. The window can\n"
    "be given any size: the picture keeps its shape, with black bars beside it. A movie larger\n"
    "than the screen opens scaled down to fit.\n"
    "\n"
    "Long options (never read as switches):\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "  --start SECONDS    begin the first movie that many seconds in (2.5 is allowed)\n"
    "  --fullscreen       begin full screen\n"
    "  --volume DB        the volume in decibels, 0 (full) or below (-6, -12.5)\n"
    "  --classic          the classic player: its keys only, no mouse, a window of the\n"
    "                     movie's size; --fullscreen and --volume do not apply\n"
    "\n"
    "On this system the blitting styles of /B are: 1 the window's own pixels, written in place\n"
    "(no scaling); 2 a picture in memory in the screen's format, scaled onto the window; 3 to 5\n"
    "a YV12, YUY2 or UYVY texture drawn over the window; 6 to 8 the same textures as off-screen\n"
    "surfaces; 9 an RGB texture in the screen's format; 10 an RGB picture in memory. Without\n"
    "--classic a style that cannot scale gives way to style 2. The default sound output is a\n"
    "ring that the sound device plays round and round while the player writes ahead of it; /Z\n"
    "uses the other output instead, sixteen blocks queued to the device one after another.\n";

}  // namespace vexo::player
