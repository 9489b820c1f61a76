#include "collision/Collider.h"

#include "collision/CollisionModels.h"

namespace Collision {

glm::mat4 InvertRigidMatrix(const glm::mat4& m)
{
    glm::mat4 inverse(1.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inverse[i][j] = m[j][i];
    for (int j = 0; j < 3; ++j)
        inverse[3][j] = -(m[3][0] * m[j][0] + m[3][1] * m[j][1] + m[3][2] * m[j][2]);
    for (int i = 0; i < 3; ++i)
        inverse[i][3] = 0.0f;
    inverse[3][3] = 1.0f;
    return inverse;
}

Collider::~Collider() = default;

bool Collider::InitQuery()
{
    m_flags &= ~(Contact | TemporalHit);
    return false;
}

bool Collider::Setup(const Model* model)
{
    m_currentModel = model;
    m_meshInterface = model ? model->GetMeshInterface() : nullptr;
    if (!m_meshInterface)
        return false;
    // A build that ran out of memory leaves the description without its tree;
    // walking it would follow a null root.
    return model->HasSingleNode() || model->GetTree() != nullptr;
}

} // namespace Collision
