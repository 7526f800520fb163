// The build's throwaway key, for the test programs only: the trust library's own definition, compiled here with
// the throwaway key's text (its include folder is the test key's). Linked as an object, it comes before the trust
// library's archive, whose definition (the configured key) the linker then never takes.

#include "helpertool/trust/TrustedPublicKey.cpp"
