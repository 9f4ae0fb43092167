// Preprocessor row expanders that make an interface's classes and tables from its one declaration.
// An interface is a list of rows X(dispid, name, help, mark, params...), each parameter written
// (In|Out, wire type, name); up to 8 parameters per method.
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

// Row expanders for an interface's list. COM_ABSTRACT_METHOD_ROW declares a method in the abstract class. The
// others expect COM_INTERFACE defined as the abstract class's name where they expand: COM_PARAMS_ROW defines
// kParams_<name> for a row, COM_METHOD_INFO_ROW makes its MethodInfo (after COM_PARAMS_ROW of the same list),
// COM_PROXY_METHOD_ROW the method of a proxy class that holds the connection in m_channel.
#define COM_ABSTRACT_METHOD_ROW(dispid, name, help, mark, ...) \
  virtual ::platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) = 0;
#define COM_PARAMS_ROW(dispid, name, help, mark, ...) \
  constexpr ::platform::ParamInfo kParams_##name[] = {COM_FOR_EACH(COM_PARAM_INFO, __VA_ARGS__)};
#define COM_METHOD_INFO_ROW(dispid, name, help, mark, ...)                                                     \
  ::platform::MethodInfo{                                                                                      \
      dispid,                                                                                                  \
      #name,                                                                                                   \
      help,                                                                                                    \
      ::platform::BindMark::mark,                                                                              \
      kParams_##name,                                                                                          \
      static_cast<uint32_t>(sizeof(kParams_##name) / sizeof(kParams_##name[0])),                               \
      &::platform::StubCall<COM_INTERFACE, &COM_INTERFACE::name, COM_FOR_EACH(COM_PARAM_DESC, __VA_ARGS__)>,   \
      &::platform::InvokeCall<COM_INTERFACE, &COM_INTERFACE::name, COM_FOR_EACH(COM_PARAM_DESC, __VA_ARGS__)>},
#define COM_PROXY_METHOD_ROW(dispid, name, help, mark, ...)                                      \
  ::platform::HRESULT name(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__)) override {                 \
    return ::platform::ProxyCall<COM_FOR_EACH(COM_PARAM_DESC, __VA_ARGS__)>(                     \
        *m_channel, dispid, ::platform::BindMark::mark, COM_FOR_EACH(COM_PARAM_NAME, __VA_ARGS__)); \
  }
