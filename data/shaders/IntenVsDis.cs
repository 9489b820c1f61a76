#version 430 core
// The pass that samples intensities along the rays of the ray caster.
// Not written yet: a dispatch changes no image and no buffer. Work groups of
// 4 x 4 x 4 voxels, as every mask and statistics pass dispatches them.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

void main()
{
}
