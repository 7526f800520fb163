#pragma once
// An interface whose implementation lives in impl/.
int api();
