-- One layout: no inputs, one stereo output that is always on.
return {
    { ['in'] = {}, out = { { 'Main', 'stereo', true, false } } },
}
