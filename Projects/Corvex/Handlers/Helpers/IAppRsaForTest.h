#ifndef CORVEX_IAPPRSAFORTEST_H
#define CORVEX_IAPPRSAFORTEST_H

#include "Types.h"

// What only tests read of the IApp signature check: a seam for measuring its
// work. Defined in IAppRsa.cpp; no production code calls it.
namespace TestSeam {

// The number of signature blocks this thread has raised to a private
// exponent since it started: the measure of a check's work, so that a test can
// bound the work a forged signature costs.
Engine::UInt64 iAppBlocksDecrypted();

}  // namespace TestSeam

#endif
