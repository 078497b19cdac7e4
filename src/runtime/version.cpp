// The library's own version, fixed when it is built (programs compare it with the headers').
#include "vexo/version.h"

extern "C" const char* VexoVersionString(void) {
  return VEXO_VERSION_STRING;
}
