// The replicated session state on the host interface: one LUMIVOX_WRAP line
// per header (see lumivox/Wrap.i).

// The world state. A host reads and writes the global and the audio block
// in place, at the offsets of statesync/GlobalBlock.h, through the blocks'
// addresses (IntPtr on the host's side, not text). The typed field access
// is the engine's templates, the dynamic values the engine's encoding, and
// a block handed over as text would stop at its first zero byte.
%apply void *VOID_INT_PTR { char *GlobalBlock, char *AudioBlock };
%ignore StateSync::WorldState::ReplaceGlobalBlock;
%ignore StateSync::WorldState::Dynamic;
LUMIVOX_WRAP("statesync/WorldState.h")
%clear char *GlobalBlock, char *AudioBlock;

// The state processors: the host applies update records (a type id and its
// payload, read from a stream) with the register, and may look a processor
// up by its id.
LUMIVOX_WRAP("statesync/StateProcessor.h")
// Its gated run is the server's own way to a client's records.
%ignore StateSync::StateProcessorRegister::ProcessGatedRecords;
LUMIVOX_WRAP("statesync/StateProcessorRegister.h")
