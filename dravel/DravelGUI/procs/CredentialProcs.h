#pragma once
// The account credential procs: the user id and token of a user name, kept for all users of the machine under the
// installer application's package name.

void registerCredentialProcs();
