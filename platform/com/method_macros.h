// Preprocessor helpers that expand one interface declaration (rows of X(dispid, name, help, mark, params...),
// each parameter written (In|Out, wire type, name)) into the abstract class, the method table, the proxy and
// the stubs. Up to 8 parameters per method.
#pragma once

#include "platform/com/marshal.h"

#define COM_FE_1(F, a) F a
#define COM_FE_2(F, a, ...) F a, COM_FE_1(F, __VA_ARGS__)
#define COM_FE_3(F, a, ...) F a, COM_FE_2(F, __VA_ARGS__)
#define COM_FE_4(F, a, ...) F a, COM_FE_3(F, __VA_ARGS__)
#define COM_FE_5(F, a, ...) F a, COM_FE_4(F, __VA_ARGS__)
#define COM_FE_6(F, a, ...) F a, COM_FE_5(F, __VA_ARGS__)
#define COM_FE_7(F, a, ...) F a, COM_FE_6(F, __VA_ARGS__)
#define COM_FE_8(F, a, ...) F a, COM_FE_7(F, __VA_ARGS__)
#define COM_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N
// F applied to every parameter tuple, the results separated by commas.
#define COM_FOR_EACH(F, ...) \
  COM_FE_PICK(__VA_ARGS__, COM_FE_8, COM_FE_7, COM_FE_6, COM_FE_5, COM_FE_4, COM_FE_3, COM_FE_2, COM_FE_1)(F, __VA_ARGS__)

// What one parameter tuple (dir, type, name) becomes.
#define COM_PARAM_DESC(dir, type, name) ::platform::dir<::platform::WireType::type>
#define COM_PARAM_DECL(dir, type, name) ::platform::dir<::platform::WireType::type>::Arg name
#define COM_PARAM_NAME(dir, type, name) name
#define COM_PARAM_INFO(dir, type, name) \
  ::platform::ParamInfo { ::platform::ParamDir::dir, ::platform::WireType::type, #name }
// The parameter's type alone, for implementations that leave a parameter unused.
#define COM_PARAM_TYPE(dir, type, name) ::platform::dir<::platform::WireType::type>::Arg
