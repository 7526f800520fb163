#pragma once
// Code of a library the build forgot to define.
int ghost();
