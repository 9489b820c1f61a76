// SB::UniformInfo: where one uniform or vertex attribute of a linked program
// sits (SB::Shader::UniformInfo names the same type). Kept apart from
// Shader.h so that holders of such records, such as render proxies, need
// nothing of the program class.
//
// A plain value.
#pragma once

namespace SB {

struct UniformInfo {
    int location = -1;  // -1 when the program has no such uniform or attribute
    unsigned type = 0;  // GL type enum; meaningless when location is -1
    int size = 0;       // array size (1 for a plain uniform); 0 when absent
};

} // namespace SB
