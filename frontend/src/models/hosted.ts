// The product service's hosted repositories as `list_repos` answers them.

export interface HostedRepository {
  id: number;
  name: string;
  full_name: string;
  description?: string | null;
  default_branch: string;
  kind?: string | null;
  is_private: boolean;
  stars_count: number;
  initialized: boolean;
  updated_at: string;
  web_url: string;
  clone_url: string;
}
