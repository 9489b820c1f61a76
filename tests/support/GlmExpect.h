// Test helpers: component-wise comparisons of GLM vectors and matrices, one
// GoogleTest expectation per component.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace LumivoxTest {

void ExpectVecNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f);

// A failure names the column and the row.
void ExpectMatNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-5f);

} // namespace LumivoxTest
