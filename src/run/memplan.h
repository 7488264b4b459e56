// The memory plan: the free memory at start and the record capacity of the
// announced files tables. Tables are growing containers; the plan reports what
// the host can hold and stops the run when memory is plainly exhausted.
#pragma once

namespace pellox {

// Logs "%lu bytes of free memory available." (level 2).
void allocall();
// Number of records of record_size bytes that fit in the free memory after a
// reserve (reserve + 20000 bytes are kept back). Ends the run with class 3 and
// "calcmem(): Out of memory!" when less than that is free.
unsigned long calcmem(unsigned record_size, unsigned long reserve);

}  // namespace pellox
