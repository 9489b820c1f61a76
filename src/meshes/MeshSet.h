// MeshSet: the surface meshes shown with a volume project. This is the least
// the projects need until the mesh scene is built: the names of its meshes in
// their order; it is to be replaced, not wrapped, when it is.
//
// Ownership: the volume project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include <string>
#include <vector>

class MeshSet {
public:
    // The names of the meshes in the set's order.
    std::vector<std::string> CopyMeshOrder() const { return m_meshNames; }
    void SetMeshOrder(std::vector<std::string> names) { m_meshNames = std::move(names); }

private:
    std::vector<std::string> m_meshNames;
};
