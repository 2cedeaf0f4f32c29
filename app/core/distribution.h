#pragma once
// Whether the host runs as the directly distributed build. Set once at start-up; the plan and
// purchase screens read it (false is the store packaging).
namespace tv {

bool isDirectDistribution();
void setDirectDistribution(bool direct);

} // namespace tv
