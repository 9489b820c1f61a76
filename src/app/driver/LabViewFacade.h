// The LabVIEW interface: plain functions, exported from libLumivox.so under
// their C++ (Itanium) names, by which a LabVIEW program, or any host that
// calls a shared library by symbol (C, Python's ctypes), drives the engine:
// start and stop it, run frames, show or hide its window, convert an image
// file or series into a registered project, open a project, and set and read
// a crosshair and a region of interest in voxel indices of the open project
// (voxel 0 at the volume's corner).
//
// Every function works on the library's one execution driver
// (GetLabViewDriver), in manual mode: frames run on the caller's thread when
// it calls LabViewFacade_Update, and while LabViewFacade_CreateProject waits
// for its conversion. Strings are narrow and NUL-terminated; a null string is
// refused (logged). Functions that need the engine refuse, logged, before
// LabViewFacade_Init; those that need an open project do nothing (getters:
// 0) without one.
//
// Thread safety: one host thread, the one that called LabViewFacade_Init.
#pragma once

// Starts the engine in manual mode with a decorated window; once only until
// LabViewFacade_Terminate.
void LabViewFacade_Init();
// One frame.
void LabViewFacade_Update();
// Stops the engine (its application and window); a later LabViewFacade_Init
// starts it again.
void LabViewFacade_Terminate();
void LabViewFacade_ToForeground();
void LabViewFacade_ToBackground();
// Whether the window is on its way out (the user closed it).
bool LabViewFacade_IsGoingToClose();
// Converts the source named by `referenceFile` (one file of a series, or a
// volume file; the series' files are time points with `timeSeries`) into the
// project folder / name / name.vxg and registers it in the projects library
// under `name`. The source is opened before anything is created, so a
// refused source leaves an older project of that name as it was. Prints
// "Creating project...\n" once per frame while the conversion runs and
// "Finished creating project!\n" when it ends well. False, with nothing
// registered, for a source type it does not convert ("Unsupported file
// type."), a source that does not open, a failed conversion (its message is
// printed) and a project that cannot be created.
bool LabViewFacade_CreateProject(const char* name, const char* folder, const char* referenceFile, bool timeSeries);
// Opens the project file as the session's shared view would.
void LabViewFacade_OpenProject(const char* projectFilePath);
// Moves the open project's crosshair to voxel (x, y, z) and shows or hides it.
void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible);
// The crosshair's voxel index along x, y and z (truncated towards zero).
int LabViewFacade_GetCrosshairPositionX();
int LabViewFacade_GetCrosshairPositionY();
int LabViewFacade_GetCrosshairPositionZ();
// Sets the open project's region of interest to the box between the two
// voxels.
void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1);
