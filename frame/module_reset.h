// Puts every module-wide value back as it is when the library has just been loaded.
#pragma once

namespace zantok {

// The tests link the module once and start it many times; the library itself never calls this.
void reset_module_to_loaded();

}  // namespace zantok
