// ISupplementalFileManagerHost: what the supplemental file manager needs of
// the application core, which sits above the narration and implements it.
// The neighbours below the application (the supplemental library, the
// multiplayer client with its world state, the narration player, the
// presentation manager, the card manager) are handed out as they are; the
// room's screen and the podium's slide preview are reached through the
// operations below, so that the narration never links the application.
//
// Ownership: the core outlives the manager; the manager keeps a plain
// pointer.
//
// Thread safety: application thread only.
#pragma once

class CardManager;
class MultiplayerClient;
class NarrationPlayer;
class PresentationManager;
class Raster;
class SupplementalLibrary;

class ISupplementalFileManagerHost {
public:
    virtual ~ISupplementalFileManagerHost() = default;

    // --- Neighbours (null where the application has none) ---
    virtual SupplementalLibrary* GetSupplementalLibrary() const = 0;
    virtual MultiplayerClient* GetMultiplayerClient() = 0;
    virtual NarrationPlayer* GetNarrationPlayer() = 0;
    virtual PresentationManager* GetPresentationManager() const = 0;
    virtual CardManager* GetCardManager() const = 0;

    // --- The room and the podium ---
    // Shows the picture (rows bottom first) on the room's screens and turns
    // them on; with `keepCopy` it is also the room's current picture.
    virtual void DisplayRoomRaster(const Raster& raster, bool keepCopy) = 0;
    // 0 turns the room's screens off.
    virtual void SetRoomDisplayState(int state) = 0;
    // Tells the podium's slide preview to reload its pictures.
    virtual void SetRecorderPreviewDirty() = 0;
};
