// JEX_Archive: a file carried inside a scene file, with the path it is written to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/object_base.h"

// Never visited; the loader keeps archives alive only until the scene is assembled.
class JEX_Archive final : public JEX_Base {
 public:
  JEX_Archive() = default;

  JEX_TokenType GetType() const override { return JEX_TokenType::ARCHIVE; }

  void SetData(std::vector<uint8_t> data) { m_data = std::move(data); }
  const std::vector<uint8_t>& GetData() const { return m_data; }
  uint32_t GetDataLength() const { return static_cast<uint32_t>(m_data.size()); }
  void SetFileName(std::string name) { m_fileName = std::move(name); }
  const std::string& GetFileName() const { return m_fileName; }

 private:
  std::vector<uint8_t> m_data;
  std::string m_fileName;
};
