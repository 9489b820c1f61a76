// One-time upgrades of the annotation families that older versions stored,
// for the managers to run from their InjectDB before they load.
//
// Each upgrade works on the current experiment of the given database: it
// reads every record of the legacy family, converts its positions from world
// units to voxel units (dividing by the global "voxelSize") where the new
// family stores voxel units, writes the record under the current family and
// deletes the legacy prefix. With no legacy record it changes nothing.
// Upgrades write whatever the demo and multiplayer settings say: the legacy
// records must not stay behind once they have been read.
//
// Each returns the number of records it moved. They use the caller's
// accessor (a shared handle), so the usual rule holds: no other thread may
// switch the experiment meanwhile.
#pragma once

#include "projectstore/KeyFamilies.h"

#include <functional>
#include <string>

namespace ProjectIO {

class DBAccessor;

// "points::" to "countingPoints::" + the point's own id. A point whose id is
// already taken by a current record gets the next free id instead (and a
// stored "countUniqueID" is raised past it), so no point is overwritten.
int MigrateLegacyCountingPoints(DBAccessor& db);

// "measurements::" n "::" k to "distanceMeasurements::" n "::" k (lengths
// unchanged) and "angles::" n to "angleMeasurements::" n; "numberOfMeasurements"
// and "numberOfAngles" are raised to the largest number moved, so that every
// moved measurement is loaded.
int MigrateLegacyMeasurements(DBAccessor& db);

// "arrows::" and "boxes::" to "arrowDecorations::" and "boxDecorations::" +
// the record's own id; the fourth components of the points become 1.
int MigrateLegacyDecorations(DBAccessor& db);

// "onion_series::" name to "multiTracking::" + the text after the key's last
// ':'.
int MigrateLegacyOnionSeries(DBAccessor& db);

// "traces::" to "tracking::" + the record's trace name.
int MigrateLegacyTraces(DBAccessor& db);

// "vertex::" to "swcVertices::" + the vertex id; the radius is divided by the
// mean voxel-size component.
int MigrateLegacySkeletonVertices(DBAccessor& db);

// "labelInstances::" to "labelInstancesScaled::" + the suffix the label
// manager forms for the scaled record. Positions stay as stored. Records
// whose text `keep` refuses are only deleted.
int MigrateLegacyLabelInstances(DBAccessor& db, float scale, const std::function<bool(const std::string&)>& keep,
                                const std::function<std::string(const LabelInstanceRecord&)>& makeSuffix);

// The legacy colour matrix of switch 0, 1 or 2 ("colorMatrix", "olorMatrix",
// "lorMatrix") to the colour-switch key of the same number; 1 when moved.
int MigrateLegacyColorMatrix(DBAccessor& db, int colorSwitch);

} // namespace ProjectIO
