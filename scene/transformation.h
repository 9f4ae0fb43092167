// Placement of a container: translation, rotation, scale and pivot composed into a local matrix when they change.
#pragma once

#include <cstdint>

#include "core/math_matrix.h"
#include "core/math_vector.h"
#include "scene/object_base.h"

class JEX_Transformation : public JEX_Base {
 protected:
  JEX_Transformation() = default;
};

// The fields that make the local matrix. Channels write them through property codes 1 translation, 2 rotation,
// 3 scale, 4 pivot and 49 tilt, each raising the dirty byte; the setters leave the dirty byte alone, so a caller
// that wants the new value shown calls SetDirty(1) as well. Angles are in degrees.
class JEX_TransformationF : public JEX_Transformation {
 public:
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // The local matrix, rebuilt first when the dirty byte is set; null from a class that builds none.
  virtual const JEX_Matrix4* BuildMatrix() { return nullptr; }
  virtual void SetDirty(uint8_t dirty) { m_dirty = dirty; }
  // 1 when the last BuildMatrix found nothing to do.
  virtual uint8_t IsUnchanged() const { return m_unchanged; }
  virtual void SetTranslation(const JEX_Vector3& translation) { m_translation = translation; }
  virtual void SetRotation(const JEX_Vector3& degrees) { m_rotation = degrees; }
  virtual void SetScale(const JEX_Vector3& scale) { m_scale = scale; }
  virtual void SetPivot(const JEX_Vector3& pivot) { m_pivot = pivot; }
  // Added to the translation and to the rotation; the text effects move and turn characters with them.
  virtual void SetOffset(const JEX_Vector3& offset) { m_offset = offset; }
  virtual void SetRotationOffset(const JEX_Vector3& degrees) { m_rotationOffset = degrees; }
  virtual const JEX_Vector3& GetTranslation() const { return m_translation; }
  virtual const JEX_Vector3& GetRotation() const { return m_rotation; }
  virtual const JEX_Vector3& GetScale() const { return m_scale; }
  virtual const JEX_Vector3& GetPivot() const { return m_pivot; }
  // Everything to its initial value except the matrices and the three bytes.
  virtual void ResetFields();
  virtual uint8_t* GetDirtyAddress() { return &m_dirty; }

  uint8_t IsDirty() const { return m_dirty; }
  // With the pivot mode set the matrix rotates and scales about the point -pivot (a pivot stored as the negated
  // centre turns the object about its centre); without it the pivot only moves the object before everything else.
  void SetPivotMode(uint8_t mode) { m_pivotMode = mode; }
  uint8_t GetPivotMode() const { return m_pivotMode; }
  const JEX_Vector3& GetOffset() const { return m_offset; }
  const JEX_Vector3& GetRotationOffset() const { return m_rotationOffset; }
  // Further turns about x (index 0) and y (index 1).
  const float* GetTilt() const { return m_tilt; }
  void SetTilt(float x, float y) {
    m_tilt[0] = x;
    m_tilt[1] = y;
  }
  // The matrix as last built, without building.
  const JEX_Matrix4& GetLocalMatrix() const { return m_local; }
  // Kept for the renderer, which alone decides what it holds.
  JEX_Matrix4& GetSecondMatrix() { return m_second; }

 protected:
  JEX_TransformationF() = default;

  // Composes the local matrix from the fields; the dirty and unchanged bytes are the caller's.
  void Compose();

 private:
  JEX_Matrix4 m_local;
  JEX_Matrix4 m_second;
  uint8_t m_dirty = 1;
  uint8_t m_unchanged = 0;
  uint8_t m_pivotMode = 0;
  JEX_Vector3 m_translation;
  JEX_Vector3 m_rotation;
  JEX_Vector3 m_scale{1.0f, 1.0f, 1.0f};
  JEX_Vector3 m_pivot;
  JEX_Vector3 m_offset;
  JEX_Vector3 m_rotationOffset;
  float m_tilt[2] = {0.0f, 0.0f};

  friend class JEX_TransformationFGL;
};

class JEX_TransformationFGL final : public JEX_TransformationF {
 public:
  JEX_TransformationFGL() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::TRANSFORMATION_FGL; }

  // Rebuilds when dirty and clears the dirty byte; otherwise sets the unchanged byte and answers the last matrix.
  const JEX_Matrix4* BuildMatrix() override;
  // Rebuilds when dirty like BuildMatrix, but leaves the dirty and unchanged bytes as they are.
  const JEX_Matrix4* RebuildMatrix();
};
